// The port's clock (WriteFile's time-outs and the drain) for the test build of
// the program: time runs at the rate FWD_TEST_WRITE_CLOCK_RATE sets. 0.05, a
// twentieth (a byte's 300 ms time-out lasts 6 s), lets a test signal a write
// that waits on a stalled printer without racing its time-out; 1000 lets a
// test see a wait of minutes for a full queue end within a second. Unset or 0,
// it is the system's clock.
#include <platform/interrupt.h>
#include <platform/write_clock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Platform {
namespace {

double Rate() {
    static const double rate = [] {
        const char *text = std::getenv("FWD_TEST_WRITE_CLOCK_RATE");
        double r = text ? std::strtod(text, nullptr) : 1.0;
        return r > 0 ? r : 1.0;
    }();
    return rate;
}

} // namespace

WriteClock::time_point WriteClockNow() {
    static const WriteClock::time_point start = WriteClock::now();
    const auto passed = std::chrono::duration<double>(WriteClock::now() - start) * Rate();
    return start + std::chrono::duration_cast<WriteClock::duration>(passed);
}

int WriteClockPoll(pollfd *fds, unsigned long count, int timeoutMs) {
    const int scaled = timeoutMs > 0
                           ? static_cast<int>(std::clamp(std::ceil(timeoutMs / Rate()), 1.0, 2.0e9))
                           : timeoutMs;
    return InterruptiblePoll(fds, count, scaled);
}

} // namespace Platform
