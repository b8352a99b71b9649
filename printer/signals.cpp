#include "signals.hpp"

#include <initializer_list>

namespace printer {

namespace {

void (*crash_release)() noexcept = nullptr;

extern "C" void on_crash(int sig) {
    if (crash_release)
        crash_release();
    // The disposition is back to the default (SA_RESETHAND): the signal ends the process when
    // this handler returns (a fault is raised again by the instruction) or when raised here.
    ::raise(sig);
}

} // namespace

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                    SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGIO, SIGSTKFLT})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
    return set;
}

void block_ending_signals() {
    const sigset_t set = ending_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_on_crash(void (*release)() noexcept) {
    crash_release = release;
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace printer
