// The drain's clock on POSIX: the one WriteFile's time-outs are counted on
// (platform/write_clock.h), whose waits an interruption ends.
#include <port/drain.h>

#include <platform/write_clock.h>

#include <chrono>

namespace PortRules {
namespace {

class TSystemClock : public TClock {
public:
    std::int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   Platform::WriteClockNow().time_since_epoch())
            .count();
    }
    bool Wait(int ms) override { return Platform::WriteClockPoll(nullptr, 0, ms) >= 0; }
};

} // namespace

TClock &SystemClock() {
    static TSystemClock clock;
    return clock;
}

} // namespace PortRules
