// The clock WriteFile's time-outs are counted on, and its wait for a device
// that takes no more: the system's, in fw_win32_clock (the monotonic clock and
// InterruptiblePoll). A test links a clock of its own in their place, which it
// moves instead of waiting.
#pragma once

#include <chrono>

struct pollfd;

namespace Platform {

using WriteClock = std::chrono::steady_clock;

// The time now; it never goes back.
WriteClock::time_point WriteClockNow();

// As InterruptiblePoll (platform/interrupt.h), with the time-out on this
// clock: 0 once `timeoutMs` have passed (< 0 waits on), -1 with errno EINTR
// when the run is interrupted, else the number of ready descriptors.
int WriteClockPoll(pollfd *fds, unsigned long count, int timeoutMs);

} // namespace Platform
