// Every signal that would end the program, sent mid-transfer on a pty, ends the
// run with 128 + the signal, leaves the tty as it was found (settings,
// exclusive flag, lock), sends nothing more, and the interruption line says
// what the device took.
#include "../support/pty.h"
#include "harness.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace hardening {
namespace {

bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// Reads the master until `quiet` passes with nothing new; what came.
size_t DrainUntilQuiet(TPty &pty, int quietMs) {
    size_t total = 0;
    for (;;) {
        size_t n = pty.Read(1 << 20, quietMs).size();
        if (n == 0)
            return total;
        total += n;
    }
}

// The number in "the device took N of the M bytes", or -1.
long long TakenInLine(const std::string &line, long long &handed) {
    size_t at = line.find("the device took ");
    if (at == std::string::npos)
        return -1;
    long long taken = -1;
    handed = -1;
    std::sscanf(line.c_str() + at, "the device took %lld of the %lld bytes", &taken, &handed);
    return taken;
}

TEST(EndingSignals, EachEndsTheRunAndLeavesThePortAsFound) {
    std::vector<int> signals = {SIGINT,    SIGTERM,  SIGQUIT,      SIGUSR1,  SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF,  SIGXCPU,      SIGXFSZ,  SIGPWR,  SIGIO,
                                SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX, SIGABRT, SIGSEGV,
                                SIGBUS,    SIGILL,   SIGFPE,       SIGTRAP,  SIGSYS};
    TTempDir dir("fwd-signals");
    std::string image = dir / "image.bin";
    Bytes bytes(200 * 5120 + 17);
    std::mt19937 rng(5);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    WriteFile(image, bytes);

    for (int signal : signals) {
        const char *name = sigabbrev_np(signal);
        SCOPED_TRACE("signal " + std::to_string(signal) + " (" + (name ? name : "realtime") + ")");
        TPty pty;
        // The test's own opening of the tty: how it was found, and how it is left.
        int tty = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        termios found = {};
        ASSERT_EQ(tcgetattr(tty, &found), 0);

        auto env = DownloadEnv(pty.slave);
        env["FWD_TEST_PAUSE_MS"] = kTestPause;
        TChild run({FWDOWNLOAD_NOPAUSE, image}, env);
        // Let some blocks through, then hold the line as a printer does (XOFF)
        // and take what is already on its way.
        size_t received = pty.Read(30000, 10000).size();
        ASSERT_GE(received, 30000u) << run.Err();
        pty.Xoff();
        received += DrainUntilQuiet(pty, 300);
        ASSERT_TRUE(run.Running()) << run.Err();

        auto sent = Clock::now();
        run.Signal(signal);
        int status = run.Wait(10);
        double took = std::chrono::duration<double>(run.Ended() - sent).count();
        EXPECT_EQ(status, 128 + signal) << run.Err();
        EXPECT_LT(took, 0.5) << "the program must stop within half a second";
        EXPECT_EQ(run.Out(), "");
        std::string last = LastLine(run.Err());
        EXPECT_NE(last.find("interrupted by SIG"), std::string::npos) << last;
        long long handed = -1, taken = TakenInLine(last, handed);
        EXPECT_EQ(taken, static_cast<long long>(received) - 5) << last; // less the prelude
        EXPECT_EQ(handed, taken) << "a held pty queues nothing in the kernel";

        // Nothing more once the line runs again.
        pty.Xon();
        EXPECT_EQ(DrainUntilQuiet(pty, 300), 0u);

        termios left = {};
        ASSERT_EQ(tcgetattr(tty, &left), 0);
        EXPECT_TRUE(SameSettings(found, left)) << "the tty's settings were not restored";
        int exclusive = -1;
        ASSERT_EQ(ioctl(tty, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "the tty was left exclusive: another user cannot open it";
        EXPECT_EQ(flock(tty, LOCK_EX | LOCK_NB), 0) << "the lock was left held";
        close(tty);
    }
}

} // namespace
} // namespace hardening
