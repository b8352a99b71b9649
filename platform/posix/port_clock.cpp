// The drain's clock on POSIX: the monotonic clock, and waits that an
// interruption ends (platform/interrupt.h).
#include <port/drain.h>

#include <platform/interrupt.h>

#include <chrono>

namespace PortRules {
namespace {

class TSystemClock : public TClock {
public:
    std::int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool Wait(int ms) override { return Platform::InterruptiblePoll(nullptr, 0, ms) >= 0; }
};

} // namespace

TClock &SystemClock() {
    static TSystemClock clock;
    return clock;
}

} // namespace PortRules
