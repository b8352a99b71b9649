// The drain before close: waits until the device has taken what is queued for
// it, bounded by the handle's write time-outs. It gives up when nothing has
// moved for as long as the time-outs give all that is still queued (the
// multiplier a byte, plus the constant: platform/wait_limit.h), counted again
// from each move for what is then left; with both time-outs 0 it waits until the device takes
// it or the run is interrupted. A device that fails meanwhile (a print server that resets the
// connection) ends it at once, with the device's error. Time comes from a TClock, so that tests
// move it instead of waiting.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace PortRules {

class TClock {
public:
    virtual ~TClock() = default;
    virtual std::int64_t NowMs() = 0;
    // Waits `ms`; false when the run was interrupted meanwhile.
    virtual bool Wait(int ms) = 0;
};

// The system's clock, waits that an interruption ends.
TClock &SystemClock();

// What the device has still to take, as the system tells it: Count bytes, or
// Error when the device has failed (DeviceIsGone, port/errors.h).
struct TQueue {
    DWORD Count = 0;
    DWORD Error = ERROR_SUCCESS;
};

// What a drain found.
struct TDrain {
    // ERROR_SUCCESS, ERROR_TIMEOUT, ERROR_OPERATION_ABORTED, or the error of a
    // device that failed
    DWORD Error = ERROR_SUCCESS;
    DWORD Left = 0; // bytes still queued when it ended; after a failure, the last count known
    std::int64_t WaitedMs = 0;
};

// `queue` tells what the device has still to take.
TDrain Drain(const COMMTIMEOUTS &Timeouts, const std::function<TQueue()> &queue, TClock &Clock);

} // namespace PortRules
