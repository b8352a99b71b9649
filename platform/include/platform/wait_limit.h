// How long a write, or the drain before close, may wait for a device that
// takes nothing: the write time-outs' multiplier for every byte that must
// reach the printer before the wait can end (those still queued ahead in the
// port, and the write's own not yet handed over) plus their constant. A wait
// starts again, for what is then left, whenever the device takes a byte. The
// one formula of the write time-outs, for the POSIX stand-in's WriteFile and
// the port's rules on both systems.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Platform {

// The limit in ms for `bytes` still to go, or false when both time-outs are 0
// (a wait without a limit).
inline bool WaitLimitMs(const COMMTIMEOUTS &timeouts, std::uint64_t bytes, std::int64_t &ms) {
    if (timeouts.WriteTotalTimeoutMultiplier == 0 && timeouts.WriteTotalTimeoutConstant == 0)
        return false;
    ms = static_cast<std::int64_t>(std::uint64_t(timeouts.WriteTotalTimeoutMultiplier) * bytes +
                                   timeouts.WriteTotalTimeoutConstant);
    return true;
}

} // namespace Platform
