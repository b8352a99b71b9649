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

// Job control held across a transfer: from the first HoldSuspension to the
// matching ReleaseSuspension (they nest), SIGTSTP, SIGTTOU and SIGTTIN do not
// stop the process; the first that arrives is kept, and the release acts on
// it (the process stops then, as the user asked, and goes on after SIGCONT).
// Systems without job control do nothing.
void HoldSuspension();
void ReleaseSuspension();

// The signal held since the hold began, once: later calls give 0 until
// another hold keeps another one. For the front-end's one line about it.
int TakeHeldSuspension();

// Whether a held signal waits for the release (a background write to the
// terminal, which raised SIGTTOU, is better dropped than retried).
bool SuspensionPending();

// The front-end's line about a held signal.
inline std::string HeldSuspensionText(int Signal) {
    return SignalName(Signal) +
           " held: the transfer goes on, and the program stops once the port is closed";
}

// For tests: forget an interruption.
void ResetInterrupt();

} // namespace Platform
