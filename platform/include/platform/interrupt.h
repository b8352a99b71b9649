// How the program is told to stop: a signal whose default action would end
// it, or a front-end that is closed mid-transfer. Once interrupted, the
// platform's blocking calls give up: writes fail with ERROR_OPERATION_ABORTED,
// Sleep returns, CreateFileA fails, CloseHandle discards queued output,
// ShowMessage and loading raise EAbort.
#pragma once

#include <string>

struct pollfd;

namespace Platform {

// Every signal whose default action ends the process interrupts: SIGINT,
// SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGXFSZ, SIGPWR, SIGIO, SIGSTKFLT, the realtime signals, and SIGABRT,
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGSYS when another process
// sends them. The latter raised by the program itself (a fault, abort()) run
// the fault clean-up and end the process by the signal. SIGXFSZ raised by the
// program's own write past the file-size limit only fails that write (EFBIG).
// SIGHUP and SIGPIPE are ignored; SIGKILL and SIGSTOP cannot be caught.
void InstallSignalHandlers();

// What a genuine fault runs before the process dies: async-signal-safe calls
// only (the ports put back as found). One function; a later call replaces it.
void SetFaultCleanup(void (*cleanup)());

// Records an interruption as if the signal had arrived (async-signal-safe).
void Interrupt(int signal);

// The first interrupting signal, or 0.
int InterruptSignal();
inline bool Interrupted() {
    return InterruptSignal() != 0;
}

// poll(2) on up to 7 descriptors that an interruption ends at once, from a
// signal or another thread, with no race between looking at the flag and
// waiting: returns 0 on a time-out, -1 with errno EINTR when interrupted, else
// the number of ready descriptors. timeoutMs < 0 waits on.
int InterruptiblePoll(pollfd *fds, unsigned long count, int timeoutMs);

// The signal's name as a person knows it: "SIGQUIT", "SIGRTMIN+3".
std::string SignalName(int signal);

// For tests: forget an interruption.
void ResetInterrupt();

} // namespace Platform
