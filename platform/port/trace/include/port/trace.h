// FWDOWNLOAD_TRACE=FILE: a record of the port calls, for a support request, the
// same on every system. One line per call with its time on the system's
// monotonic clock: the open (the name, the device it maps to, the result, and
// for a print server the address the connection reached), each write (size,
// count taken, result, duration), purges, the close with the drain's result,
// and after a failure its cause. The first lines say what ran:
// the version, the image's path, size and checksum.
//
// Off unless the variable names a file. Its file is created or emptied only
// when its first lines are written, after the first opening of the port and
// the loading of the image; the lines before are held until then, and every
// line after is written as it happens. It never creates, empties
// or writes a file that is, or is about to be, the image or the port, by any
// path; it is refused on the program's own standard output or error, on
// anything but a regular file, and while another run writes the same trace.
// A refusal or a failed write is reported once on stderr (at the start, before
// anything is drawn, or at the end, after the front-end is done) and the
// download goes on without the trace: it changes no outcome.
#pragma once

#include <cstdint>
#include <string>

namespace PortRules {

namespace TraceDetail {
extern bool on; // a trace is being written
} // namespace TraceDetail

inline bool Tracing() {
    return TraceDetail::on;
}

// Starts the trace named by FWDOWNLOAD_TRACE, if any, for a run of `version`
// on `imagePath` (also the image the port must not be: SetImagePath).
void StartTrace(const std::string &version, const std::string &imagePath);
// Writes out the end, with the exit status, and closes the trace; reports a
// write that failed.
void StopTrace(int status);

// Who is on the port, as the port list says it, for a line of the trace's head.
void TracePrinter(const std::string &who);

// The image as loaded: its size and the 16-bit sum of its bytes.
void TraceImage(const std::string &path, const void *bytes, std::int64_t size);

// Nanoseconds on the trace's clock.
std::int64_t TraceNow();

// The lines of the port calls (only while Tracing()). `device` is the path
// the name maps to; `error` the call's last-error value.
void TraceOpen(const char *name, const std::string &device, std::uint32_t error,
               std::int64_t startNs);
void TraceWrite(std::uint32_t size, std::uint32_t taken, std::uint32_t error, std::int64_t startNs);
void TracePurge(std::uint32_t flags);
void TraceClose(bool drained, std::uint32_t error);
void TraceCause(const std::string &cause);
// A network port's connection, after its open: the address it reached
// ("127.0.0.1:9100").
void TraceConnected(const std::string &address);

} // namespace PortRules
