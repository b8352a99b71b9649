// The drain before close: see port/drain.h.
#include <port/drain.h>

#include <algorithm>

namespace PortRules {

bool WriteTimeLimit(const COMMTIMEOUTS &Timeouts, std::uint64_t bytes, std::int64_t &ms) {
    if (Timeouts.WriteTotalTimeoutMultiplier == 0 && Timeouts.WriteTotalTimeoutConstant == 0)
        return false;
    ms = static_cast<std::int64_t>(std::uint64_t(Timeouts.WriteTotalTimeoutMultiplier) * bytes +
                                   Timeouts.WriteTotalTimeoutConstant);
    return true;
}

TDrain Drain(const COMMTIMEOUTS &Timeouts, const std::function<TQueue()> &queue, TClock &Clock) {
    TDrain result;
    TQueue count = queue();
    result.Error = count.Error;
    result.Left = count.Count;
    DWORD pending = count.Count;
    if (count.Error != ERROR_SUCCESS || pending == 0)
        return result;
    const std::int64_t start = Clock.NowMs();
    std::int64_t whole = 0, perByte = 0;
    const bool bounded = WriteTimeLimit(Timeouts, pending, whole);
    WriteTimeLimit(Timeouts, 1, perByte);
    std::int64_t deadline = start + whole, stall = start + perByte;
    int pause = 1;
    for (;;) {
        if (!Clock.Wait(pause)) {
            result.Error = ERROR_OPERATION_ABORTED;
            break;
        }
        pause = std::min(pause * 2, 16);
        count = queue();
        if (count.Error != ERROR_SUCCESS) { // the device failed: nothing more will drain
            result.Error = count.Error;
            break;
        }
        const DWORD left = count.Count;
        result.Left = left;
        if (left == 0)
            break;
        const std::int64_t now = Clock.NowMs();
        if (left < pending) { // it moves: the stall counts from here
            pending = left;
            stall = now + perByte;
        }
        if (bounded && (now >= deadline || now >= stall)) {
            result.Error = ERROR_TIMEOUT;
            break;
        }
    }
    result.WaitedMs = Clock.NowMs() - start;
    return result;
}

} // namespace PortRules
