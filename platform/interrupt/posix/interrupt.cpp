#include <platform/interrupt.h>
#include <platform/process.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace Platform {
namespace {

std::atomic<int> pending{0};
std::atomic<void (*)()> faultCleanup{nullptr};

// A byte in this pipe wakes every InterruptiblePoll: a signal handler and
// another thread can both write it, and no wait can miss it. It is made on
// first use, never before main has claimed the standard streams, and never on
// their numbers.
std::atomic<int> wakeRead{-1}, wakeWrite{-1};
std::once_flag wakeMade;
static_assert(std::atomic<int>::is_always_lock_free);

void MakeWake() {
    std::call_once(wakeMade, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        int readEnd = AboveStandardStreams(fds[0]), writeEnd = AboveStandardStreams(fds[1]);
        if (readEnd < 0 || writeEnd < 0) {
            close(readEnd);
            close(writeEnd);
            return;
        }
        wakeRead.store(readEnd);
        wakeWrite.store(writeEnd);
    });
}

// The signals whose default action ends the process, besides SIGKILL and
// SIGSTOP (which cannot be caught) and SIGHUP and SIGPIPE (ignored). The
// realtime signals are added at installation.
const int kEnding[] = {SIGINT,  SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
                       SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGIO,   SIGSTKFLT, SIGABRT,
                       SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,  SIGTRAP, SIGSYS};

bool FaultSignal(int signal) {
    switch (signal) {
    case SIGABRT:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

extern "C" void OnEndingSignal(int signal, siginfo_t *info, void *) {
    // A fault signal that another process sent is a request to stop like any
    // other. One the program raised itself (a bad access, abort()) means its
    // state cannot be trusted: put the ports back as found with the handful of
    // async-signal-safe calls the hook makes, then die of the signal.
    bool sentByAnother = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
    // A write of the program's own past the file-size limit (a capture file,
    // the trace) raises SIGXFSZ and fails with EFBIG: that failure is reported
    // where it happens, and a trace's failure must not stop the download.
    if (signal == SIGXFSZ && !sentByAnother)
        return;
    if (!FaultSignal(signal) || sentByAnother) {
        Interrupt(signal);
        return;
    }
    int saved = errno;
    if (auto cleanup = faultCleanup.load())
        cleanup();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal); // delivered as the handler returns; a fault recurs at once anyway
    errno = saved;
}

// Job control held across a transfer (main thread: the hold count and the
// saved dispositions; the handler: the held signal).
const int kJobControl[] = {SIGTSTP, SIGTTOU, SIGTTIN};
int holds = 0;
struct sigaction savedJobControl[std::size(kJobControl)];
std::atomic<int> heldSignal{0};
std::atomic<bool> heldTold{false};

extern "C" void OnJobControl(int signal) {
    int none = 0;
    heldSignal.compare_exchange_strong(none, signal);
}

} // namespace

void HoldSuspension() {
    if (holds++ > 0)
        return;
    heldSignal.store(0);
    heldTold.store(false);
    // No SA_RESTART: a write to the terminal from the background raises SIGTTOU
    // each time it is tried, and must fail (EINTR) rather than restart for ever.
    struct sigaction hold = {};
    hold.sa_handler = OnJobControl;
    sigemptyset(&hold.sa_mask);
    for (size_t i = 0; i < std::size(kJobControl); ++i)
        sigaction(kJobControl[i], &hold, &savedJobControl[i]);
}

void ReleaseSuspension() {
    if (holds == 0 || --holds > 0)
        return;
    for (size_t i = 0; i < std::size(kJobControl); ++i)
        sigaction(kJobControl[i], &savedJobControl[i], nullptr);
    // What the user asked for, now: stopped here (by the disposition the
    // program was given), going on from here after SIGCONT.
    if (int signal = heldSignal.exchange(0))
        raise(signal);
}

int TakeHeldSuspension() {
    int signal = heldSignal.load();
    if (signal == 0 || heldTold.exchange(true))
        return 0;
    return signal;
}

bool SuspensionPending() {
    return heldSignal.load() != 0;
}

void InstallSignalHandlers() {
    MakeWake();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);

    // No SA_RESTART: a blocking call returns EINTR and sees the flag at once.
    struct sigaction stop = {};
    stop.sa_sigaction = OnEndingSignal;
    stop.sa_flags = SA_SIGINFO;
    sigemptyset(&stop.sa_mask);
    for (int signal : kEnding)
        sigaction(signal, &stop, nullptr);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaction(signal, &stop, nullptr);
}

void SetFaultCleanup(void (*cleanup)()) {
    faultCleanup.store(cleanup);
}

void Interrupt(int signal) {
    int none = 0;
    if (!pending.compare_exchange_strong(none, signal))
        return;
    int writeEnd = wakeWrite.load();
    if (writeEnd >= 0) {
        char byte = 1;
        (void)!write(writeEnd, &byte, 1); // async-signal-safe
    }
}

std::string SignalName(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    if (const char *name = sigabbrev_np(signal))
        return std::string("SIG") + name;
    return "signal " + std::to_string(signal);
}

int InterruptSignal() {
    return pending.load();
}

void ResetInterrupt() {
    MakeWake();
    pending.store(0);
    char drain[16];
    while (read(wakeRead.load(), drain, sizeof drain) > 0) {
    }
}

int InterruptiblePoll(pollfd *fds, unsigned long count, int timeoutMs) {
    MakeWake(); // before the flag is looked at: an interruption from now on wakes the poll
    pollfd all[8];
    if (count + 1 > std::size(all)) {
        errno = EINVAL;
        return -1;
    }
    std::copy(fds, fds + count, all);
    all[count] = {wakeRead.load(), POLLIN, 0};
    // A signal that does not interrupt (a held Ctrl-Z) resumes the wait for the
    // time that is left, never for the whole time-out again.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int wait = timeoutMs;;) {
        if (Interrupted()) {
            errno = EINTR;
            return -1;
        }
        int result = poll(all, count + 1, wait);
        if (result < 0 && errno == EINTR) { // another signal: the flag decides
            if (timeoutMs >= 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
                wait = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
            continue;
        }
        if (result > 0 && (all[count].revents & POLLIN) && Interrupted()) {
            errno = EINTR;
            return -1;
        }
        std::copy(all, all + count, fds);
        return result < 0 ? result : result - ((all[count].revents & POLLIN) ? 1 : 0);
    }
}

} // namespace Platform
