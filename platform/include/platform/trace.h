// FWDOWNLOAD_TRACE=FILE: a record of the port calls, for a support request. One line per call
// with its CLOCK_MONOTONIC time: the open (the name, the device it maps to, the result), each
// write (size, count taken, result, duration), purges, and the close with the drain's result.
// The first lines say what ran: the version, the image's path, size and checksum.
//
// Off unless the variable names a file. The trace is buffered and never touches the port or the
// image; one that cannot be written, or that names either, is reported once on stderr (at the
// start, before anything is drawn, or at the end, after the front-end is done) and the download
// goes on without it. POSIX only.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

namespace TraceDetail {
extern bool on; // a trace is being written
} // namespace TraceDetail

// Opens the trace named by FWDOWNLOAD_TRACE, if any, for a run of `version` on `imagePath`.
// The trace must be a regular file; it is created if missing, and emptied only when its first
// lines are written, once the port and the image are known not to be it.
void StartTrace(const std::string &version, const std::string &imagePath);
// Writes out the end, with the exit status, and closes the trace; reports a write that failed.
void StopTrace(int status);

// The image as loaded: its size and the 16-bit sum of its bytes.
void TraceImage(const std::string &path, const void *bytes, std::int64_t size);

// An open, traced when the call returns; `error` is the call's last-error value.
class TTraceOpen {
public:
    TTraceOpen(const char *name, const std::uint32_t &error);
    ~TTraceOpen();
    TTraceOpen(const TTraceOpen &) = delete;
    TTraceOpen &operator=(const TTraceOpen &) = delete;
    void Device(const std::string &path); // the device the name maps to

private:
    const char *name_;
    const std::uint32_t &error_;
    std::string device_;
    std::int64_t start_ = 0;
};

// A write of `size` bytes, traced when the call returns with `taken` and `error`.
class TTraceWrite {
public:
    TTraceWrite(std::uint32_t size, const std::uint32_t &taken, const std::uint32_t &error)
        : size_(size), taken_(taken), error_(error), start_(TraceDetail::on ? Now() : 0) {}
    ~TTraceWrite() {
        if (TraceDetail::on)
            Write();
    }
    TTraceWrite(const TTraceWrite &) = delete;
    TTraceWrite &operator=(const TTraceWrite &) = delete;

private:
    static std::int64_t Now(); // nanoseconds on CLOCK_MONOTONIC
    void Write();
    std::uint32_t size_;
    const std::uint32_t &taken_;
    const std::uint32_t &error_;
    std::int64_t start_;
};

// PurgeComm's flags.
void TracePurge(std::uint32_t flags);
// CloseHandle: whether the device took what was queued, and the error if it did not.
void TraceClose(bool drained, std::uint32_t error);

} // namespace Platform
