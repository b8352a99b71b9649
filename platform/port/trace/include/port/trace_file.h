// The trace's file and clock on this system (platform/port/trace/posix/trace_file.cpp,
// platform/port/trace/windows/trace_file.cpp): the trace's formatting is shared
// (platform/port/trace/trace.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace PortRules::TraceFile {

// Nanoseconds on the system's monotonic clock, and its name for the header.
std::int64_t NowNs();
const char *ClockName();

// Opens (creating) the trace's file for writing, without emptying it: "" or
// why it cannot be.
std::string Open(const std::string &path);
// Whether the open trace file is the file at `path`.
bool Is(const std::string &path);
std::string Empty();                        // "" or the error
std::string Write(const std::string &text); // "" or the error
std::string Close();                        // "" or the error
bool IsOpen();

// Only a regular file may be a trace: "" or why not (a file that does not
// exist yet may be).
std::string CheckKind(const std::string &path);

// A line on the program's standard error, as it is.
void Report(const std::string &text);

} // namespace PortRules::TraceFile
