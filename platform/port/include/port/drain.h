// The drain before close: waits until the device has taken what is queued for
// it, bounded by the handle's write time-outs. It gives up when nothing has
// moved for as long as one byte may take (the multiplier and the constant), or
// when the time for the whole amount has run out; with both time-outs 0 it
// waits until the device takes it or the run is interrupted. Time comes from a
// TClock, so that tests move it instead of waiting.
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

// What a drain found.
struct TDrain {
    DWORD Error = ERROR_SUCCESS; // or ERROR_TIMEOUT, ERROR_OPERATION_ABORTED
    DWORD Left = 0;              // bytes still queued when it ended
    std::int64_t WaitedMs = 0;
};

// `queued` tells what the device has still to take.
TDrain Drain(const COMMTIMEOUTS &Timeouts, const std::function<DWORD()> &queued, TClock &Clock);

// The deadline in ms that the write time-outs give `bytes`; false when both
// are 0 (no deadline).
bool WriteTimeLimit(const COMMTIMEOUTS &Timeouts, std::uint64_t bytes, std::int64_t &ms);

} // namespace PortRules
