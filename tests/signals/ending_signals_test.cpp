// Every signal that would end the program, sent mid-transfer on a pty, ends the
// run with 128 + the signal, leaves the tty as it was found (settings,
// exclusive flag, lock), sends nothing more, and the interruption line says
// what was handed to the port (a pty does not tell what its far end took).
#include "../support/pty.h"
#include "../support/quick_run.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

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

// The number in "N bytes were handed to the port", or -1.
long long HandedInLine(const std::string &line) {
    size_t at = line.find("; ");
    long long handed = -1;
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "; %lld bytes were handed to the port", &handed) != 1)
        return -1;
    return handed;
}

TEST(EndingSignals, EachEndsTheRunAndLeavesThePortAsFound) {
    std::vector<int> signals = {SIGINT,    SIGTERM,  SIGQUIT,      SIGUSR1,  SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF,  SIGXCPU,      SIGXFSZ,  SIGPWR,  SIGIO,
                                SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX, SIGABRT, SIGSEGV,
                                SIGBUS,    SIGILL,   SIGFPE,       SIGTRAP,  SIGSYS};
    TTempDir dir("fwd-signals");
    std::string image = dir / "image.bin";
    Bytes bytes = RandomImage(200 * kBlockSize + 17, 5);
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
        TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
        // Let some blocks through, then hold the line as a printer does (XOFF)
        // and take what is already on its way.
        size_t received = pty.Read(30000, 10000).size();
        ASSERT_GE(received, 30000u) << run.Err();
        pty.Xoff();
        received += DrainUntilQuiet(pty, 300);
        ASSERT_TRUE(run.Running()) << run.Err();

        run.Signal(signal);
        // Within 10 s, where the waiting write's own time-out is 51 s; how quickly is
        // bench/run's (a signal while the printer stalls).
        int status = run.Wait(10);
        EXPECT_EQ(status, 128 + signal) << run.Err();
        EXPECT_EQ(run.Out(), "");
        std::string last = LastLine(run.Err());
        EXPECT_NE(last.find("interrupted by SIG"), std::string::npos) << last;
        // A pty's kernel keeps no count of what its far end has still to read,
        // so the line gives what was handed to the port and claims no more.
        EXPECT_EQ(last.find("; the device took"), std::string::npos) << last;
        EXPECT_NE(last.find("(how many the device took is not known)"), std::string::npos) << last;
        EXPECT_EQ(HandedInLine(last), static_cast<long long>(received) - 5)
            << last; // less the prelude: a held pty queues nothing in the kernel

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

// A FIFO tells what its reader has still to read: the line says what the
// reader took, with the bytes that sat in the pipe left out.
TEST(EndingSignals, OnAFifoTheLineSaysWhatTheReaderTook) {
    TTempDir dir("fwd-signals-fifo");
    std::string image = dir / "image.bin", fifo = dir / "printer";
    WriteFile(image, RandomImage(200 * kBlockSize + 17, 6));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open by the test for both connections, as a printer would be.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    TProcess run({FWDOWNLOAD_NOPAUSE, image}, QuickDownloadEnv(fifo));
    // Take some blocks, then stop reading: the pipe fills and the writer waits.
    size_t received = 0;
    auto deadline = Clock::now() + 10s;
    while (received < 30000 && Clock::now() < deadline) {
        pollfd p = {reader, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            unsigned char buf[4096];
            ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                received += size_t(n);
        }
    }
    ASSERT_GE(received, 30000u) << run.Err();
    // Bytes the reader has not taken are in the pipe: the writer has written since.
    pollfd unread = {reader, POLLIN, 0};
    ASSERT_EQ(poll(&unread, 1, 10000), 1) << run.Err();
    ASSERT_TRUE(run.Running()) << run.Err();

    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(10), 128 + SIGTERM);
    // What the pipe held when the program closed it, whenever its writes stopped:
    // nothing has read it since.
    int queued = 0;
    ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
    ASSERT_GT(queued, 0) << "the pipe should hold bytes the reader has not taken";
    std::string last = LastLine(run.Err());
    long long taken = -1, handed = -1;
    size_t at = last.find("the device took ");
    ASSERT_NE(at, std::string::npos) << last;
    ASSERT_EQ(
        std::sscanf(last.c_str() + at, "the device took %lld of the %lld bytes", &taken, &handed),
        2)
        << last;
    EXPECT_EQ(taken, static_cast<long long>(received) - 5) << last; // less the prelude
    EXPECT_EQ(handed, taken + queued) << last;
    close(reader);
}

} // namespace
