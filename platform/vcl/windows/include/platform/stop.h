// How a run is stopped on Windows. The download runs on the main thread
// inside Win32 calls that do not look at the interrupt flag (Sleep, a
// WriteFile the printer holds up), so the thread that learns of the
// interruption stops the run itself.
#pragma once

namespace Platform {

// Remembers the calling thread as the one that runs the program, and handles
// the console's control events: Ctrl-C and Ctrl-Break stop the run as SIGINT,
// closing the console, logging off and shutting down as SIGTERM.
void InstallConsoleControl();

// From any thread but the main one: records the interruption, holds the main
// thread (nothing more is sent), cancels its blocked write
// (CancelSynchronousIo), ends the run as a held one (platform/run_end.h: the
// port closed through its rules, the line saying how far the run got, the
// trace ended) and ends the process with 128 + signal. If
// the report does not finish within a bounded grace, the process ends with
// that status all the same. Returns at once, having only recorded the
// interruption, once the run has ended (RunEnded).
void StopRun(int signal);

// The entry routine has returned: from now on StopRun only records.
void RunEnded();

} // namespace Platform
