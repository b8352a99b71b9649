// WriteFile's clock: the system's. See platform/write_clock.h.
#include <platform/interrupt.h>
#include <platform/write_clock.h>

namespace Platform {

WriteClock::time_point WriteClockNow() {
    return WriteClock::now();
}

int WriteClockPoll(pollfd *fds, unsigned long count, int timeoutMs) {
    return InterruptiblePoll(fds, count, timeoutMs);
}

} // namespace Platform
