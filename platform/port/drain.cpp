// The drain before close: see port/drain.h.
#include <port/drain.h>

#include <platform/wait_limit.h>

#include <algorithm>

namespace PortRules {

TDrain Drain(const COMMTIMEOUTS &Timeouts, const std::function<TQueue()> &queue, TClock &Clock) {
    TDrain result;
    TQueue count = queue();
    result.Error = count.Error;
    result.Left = count.Count;
    DWORD pending = count.Count;
    if (count.Error != ERROR_SUCCESS || pending == 0)
        return result;
    const std::int64_t start = Clock.NowMs();
    std::int64_t limit = 0;
    const bool bounded = Platform::WaitLimitMs(Timeouts, pending, limit);
    std::int64_t deadline = start + limit;
    std::int64_t pause = 1, now = start;
    for (;;) {
        // Never past the deadline: the count is looked at again when it comes.
        if (!Clock.Wait(
                int(bounded ? std::clamp<std::int64_t>(deadline - now, 1, pause) : pause))) {
            result.Error = ERROR_OPERATION_ABORTED;
            break;
        }
        pause = std::min<std::int64_t>(pause * 2, 16);
        count = queue();
        if (count.Error != ERROR_SUCCESS) { // the device failed: nothing more will drain
            result.Error = count.Error;
            break;
        }
        const DWORD left = count.Count;
        result.Left = left;
        if (left == 0)
            break;
        now = Clock.NowMs();
        if (left < pending) { // it moves: the wait starts again, for what is left
            pending = left;
            Platform::WaitLimitMs(Timeouts, left, limit);
            deadline = now + limit;
        }
        if (bounded && now >= deadline) {
            result.Error = ERROR_TIMEOUT;
            break;
        }
    }
    result.WaitedMs = Clock.NowMs() - start;
    return result;
}

} // namespace PortRules
