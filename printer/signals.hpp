// The signals that end printer-sim, so that a line it set up is always put back first.
//
// The ending signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGIO, SIGSTKFLT and the realtime signals) are
// blocked while a line is set up or put back and caught while the sim waits: the run ends with
// its report. The crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) call
// a release function, which must be async-signal-safe, and then end the process as they would.
#pragma once

#include <csignal>

namespace printer {

sigset_t ending_signals();

// Blocks the ending signals in this thread; they stay pending until a wait unblocks them.
void block_ending_signals();

// From now on a crash signal calls `release` before it ends the process.
void release_on_crash(void (*release)() noexcept);

} // namespace printer
