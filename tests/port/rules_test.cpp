// The port's rules: the drain before close on a clock the test moves, and the
// cause that follows each failure, over the real POSIX calls (whose writes
// wait on a clock the test moves too: moved_write_clock.h).
#include <TCom.h>

#include <SysUtils.hpp>

#include <port/claim.h>
#include <port/device.h>
#include <port/drain.h>
#include <port/errors.h>
#include <port/rules.h>

#include <platform/interrupt.h>
#include <platform/process.h>

#include "../support/image.h"
#include "../support/pty.h"
#include "../support/temp_dir.h"
#include "moved_write_clock.h"
#include "pty_printer.h"

#include <platform/port_list.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Time that passes only when the drain waits.
class TMovedClock : public PortRules::TClock {
public:
    std::int64_t NowMs() override { return now; }
    bool Wait(int ms) override {
        now += ms;
        return !interruptAt || now < interruptAt;
    }
    std::int64_t now = 1000;
    std::int64_t interruptAt = 0; // the run is interrupted from this time on
};

TEST(Drain, EndsWhenTheQueueEmptiesOrStopsMovingForTheTimeOfWhatIsQueued) {
    const COMMTIMEOUTS program = {0, 0, 0, 100, 200}; // TCom's: 100 ms a byte + 200 ms
    const COMMTIMEOUTS none = {};
    struct Case {
        const char *name;
        COMMTIMEOUTS timeouts;
        std::function<DWORD(std::int64_t elapsed)> queue; // what is left after `elapsed` ms
        std::int64_t interruptAfter;
        DWORD error;
        DWORD left;
        std::int64_t minWaited, maxWaited;
    } cases[] = {
        {"nothing queued", program, [](std::int64_t) { return DWORD(0); }, 0, ERROR_SUCCESS, 0, 0,
         0},
        {"taken within the time", program,
         [](std::int64_t t) { return DWORD(t < 250 ? 3 - t / 100 : 0); }, 0, ERROR_SUCCESS, 0, 250,
         280},
        // Nothing moves for as long as what is queued may take (100 ms a byte + 200 ms),
        // counted again from the last move: 4 bytes, from 100 ms on.
        {"a stall: nothing moves for the time of what is queued", program,
         [](std::int64_t t) { return DWORD(t < 100 ? 5 : 4); }, 0, ERROR_TIMEOUT, 4, 700, 716},
        // A print server behind a small buffer acknowledges in bursts, half a second apart:
        // slower than a byte's time, never slower than what it still has to take.
        {"a steady printer that takes its bytes in bursts", program,
         [](std::int64_t t) {
             return DWORD(t < 500 ? 4000 : t < 1000 ? 2000 : t < 1450 ? 3 : 0);
         },
         0, ERROR_SUCCESS, 0, 1450, 1470},
        // Each move gives what is left its time again; the last byte stops.
        {"moving, then stopping with a byte left", program,
         [](std::int64_t t) { return DWORD(10 - std::min<std::int64_t>(t / 250, 9)); }, 0,
         ERROR_TIMEOUT, 1, 2550, 2566},
        {"no time-outs: waits as long as the device takes", none,
         [](std::int64_t t) { return DWORD(t < 60000 ? 1 : 0); }, 0, ERROR_SUCCESS, 0, 60000,
         60020},
        {"interrupted", none, [](std::int64_t) { return DWORD(1); }, 500, ERROR_OPERATION_ABORTED,
         1, 490, 520},
    };
    for (const Case &c : cases) {
        TMovedClock clock;
        const std::int64_t start = clock.now;
        clock.interruptAt = c.interruptAfter ? start + c.interruptAfter : 0;
        PortRules::TDrain d = PortRules::Drain(
            c.timeouts,
            [&] {
                return PortRules::TQueue{c.queue(clock.now - start), ERROR_SUCCESS};
            },
            clock);
        EXPECT_EQ(d.Error, c.error) << c.name;
        EXPECT_EQ(d.Left, c.left) << c.name;
        EXPECT_GE(d.WaitedMs, c.minWaited) << c.name;
        EXPECT_LE(d.WaitedMs, c.maxWaited) << c.name;
    }
}

// A device that fails (a print server that resets the connection) ends the drain at the
// first count that says so, with its error and the last count known, whatever time is left.
TEST(Drain, ADeviceThatFailsEndsItAtOnceWithItsError) {
    const COMMTIMEOUTS program = {0, 0, 0, 100, 200};
    const COMMTIMEOUTS none = {};
    struct Case {
        const char *name;
        COMMTIMEOUTS timeouts;
        std::int64_t failsAfter; // ms from the start
        DWORD left;
        std::int64_t maxWaited;
    } cases[] = {
        {"failed before the close", program, 0, 0, 0},
        {"fails while the queue moves", program, 150, 8, 160},
        {"fails where nothing else would end it", none, 5000, 1, 5020},
    };
    for (const Case &c : cases) {
        TMovedClock clock;
        const std::int64_t start = clock.now;
        PortRules::TDrain d = PortRules::Drain(
            c.timeouts,
            [&]() -> PortRules::TQueue {
                const std::int64_t t = clock.now - start;
                if (t >= c.failsAfter)
                    return {0, ERROR_NETNAME_DELETED};
                const DWORD left = c.timeouts.WriteTotalTimeoutConstant ? DWORD(10 - t / 60) : 1;
                return {left, ERROR_SUCCESS};
            },
            clock);
        EXPECT_EQ(d.Error, DWORD(ERROR_NETNAME_DELETED)) << c.name;
        EXPECT_EQ(d.Left, c.left) << c.name;
        EXPECT_GE(d.WaitedMs, c.failsAfter) << c.name;
        EXPECT_LE(d.WaitedMs, c.maxWaited) << c.name;
    }
}

struct TFailure {
    std::string message, cause;
};

TFailure Failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const Exception &e) {
        return {e.Message, e.Cause};
    }
    return {"(no exception)", ""};
}

class Causes : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetInterrupt(); }
    void TearDown() override {
        unsetenv("DOSDEV_LPT1");
        PortRules::SetImagePath("");
        Platform::EndOfTask();
    }
    std::string Path(const char *name) { return (temp_.Path() / name).string(); }
    TTempDir temp_{"fwd-causes"};
};

// Each failure keeps its text and says why on its own line.
TEST_F(Causes, EachFailureSaysWhatWentWrongWithTheDevice) {
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char *name;
        // Sets up the port (DOSDEV_LPT1) and returns what to do with it.
        std::function<std::function<void(TCom &)>()> setUp;
        const char *message;
        std::string cause; // the whole line, with %D for the device's path
    } cases[] = {
        {"missing",
         [&] {
             setenv("DOSDEV_LPT1", Path("missing").c_str(), 1);
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 (%D) does not exist\n" + Platform::WherePrintersAre()},
        {"mapped to nothing",
         [&] {
             setenv("DOSDEV_LPT1", "", 1);
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 is mapped to no device (its DOSDEV_ variable is empty)"},
        {"a FIFO nobody reads",
         [&] {
             mkfifo(Path("fifo").c_str(), 0600);
             setenv("DOSDEV_LPT1", Path("fifo").c_str(), 1);
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 (%D) is a FIFO that nothing reads (no printer is listening)"},
        {"held by another program",
         [&] {
             WriteFile(Path("held"), {});
             setenv("DOSDEV_LPT1", Path("held").c_str(), 1);
             int other = open(Path("held").c_str(), O_RDONLY | O_CLOEXEC);
             flock(other, LOCK_EX); // released when the process ends
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 (%D) is held by another program or run"},
        {"a folder",
         [&] {
             std::filesystem::create_directory(Path("folder"));
             setenv("DOSDEV_LPT1", Path("folder").c_str(), 1);
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 (%D) is a folder, not a device"},
        {"the image itself",
         [&] {
             WriteFile(Path("image.bin"), RandomImage(10));
             PortRules::SetImagePath(Path("image.bin"));
             setenv("DOSDEV_LPT1", (temp_.Path() / "." / "image.bin").c_str(), 1);
             return [](TCom &com) { com.OpenPort(0); };
         },
         "Open LPT1 fault", "LPT1 (%D) is the firmware image itself"},
        {"a printer that hangs up",
         [&] {
             mkfifo(Path("hangup").c_str(), 0600);
             setenv("DOSDEV_LPT1", Path("hangup").c_str(), 1);
             int reader = open(Path("hangup").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return [reader](TCom &com) {
                 com.OpenPort(0);
                 close(reader);
                 com.WriteByte('x');
             };
         },
         "Time Out.  Printer not ready.", "LPT1 (%D): the printer hung up"},
        {"a printer's driver out of paper (lp's ENOSPC, here /dev/full's)",
         [&] {
             setenv("DOSDEV_LPT1", "/dev/full", 1);
             return [](TCom &com) {
                 com.OpenPort(0);
                 com.WriteByte('x');
             };
         },
         "Time Out.  Printer not ready.", "LPT1 (%D): the printer is out of paper"},
        {"a line that stops",
         [&] {
             auto printer = std::make_shared<TPtyPrinter>();
             return [printer](TCom &com) {
                 com.OpenPort(0);
                 ASSERT_TRUE(printer->Stop());
                 TClockedCall write([&] { com.Write("0123456", 7); });
                 EXPECT_TRUE(TimesOutAt(write, std::chrono::milliseconds(900)));
                 write.Join();
             };
         },
         "Printer not ready.",
         "LPT1 (%D): the printer took 0 of 7 bytes in 0.9 s, then nothing more within the "
         "time-out"},
    };
    for (const Case &c : cases) {
        auto action = c.setUp();
        std::string device = std::getenv("DOSDEV_LPT1");
        TCom com;
        TFailure f = Failure([&] { action(com); });
        EXPECT_EQ(f.message, c.message) << c.name;
        std::string cause = c.cause;
        if (auto at = cause.find("%D"); at != std::string::npos)
            cause.replace(at, 2, device);
        EXPECT_EQ(f.cause, cause) << c.name;
        Platform::EndOfTask();
    }
}

// A device whose node the kernel took away while it was open was unplugged: the cause says so,
// whatever error the write met (here /dev/full's, under another name).
TEST_F(Causes, AWriteToADeviceThatWasUnpluggedSaysItIsGone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a device node";
    const std::string device = Path("printer");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0) << std::strerror(errno);
    setenv("DOSDEV_LPT1", device.c_str(), 1);
    TCom com;
    com.OpenPort(0);
    ASSERT_EQ(unlink(device.c_str()), 0);
    TFailure after = Failure([&] { com.WriteByte('x'); });
    EXPECT_EQ(after.message, "Time Out.  Printer not ready.");
    EXPECT_EQ(after.cause, "LPT1 (" + device + ") is gone: it was unplugged or switched off");
}

// A device the user may not write: the cause names the group that may.
TEST_F(Causes, PermissionDeniedNamesTheGroupThatMayUseTheDevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    const group *lp = getgrnam("lp");
    if (lp == nullptr)
        lp = getgrnam("dialout");
    if (lp == nullptr)
        GTEST_SKIP() << "no lp or dialout group";
    std::string device = Path("device");
    WriteFile(device, {});
    ASSERT_EQ(chown(device.c_str(), 0, lp->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    chmod(temp_.Path().c_str(), 0755);
    setenv("DOSDEV_LPT1", device.c_str(), 1);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        TCom com;
        TFailure f = Failure([&] { com.OpenPort(0); });
        std::string text = f.message + "\n" + f.cause;
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(text, "Open LPT1 fault\nLPT1 (" + device +
                        "): permission denied; members of the group " + lp->gr_name +
                        " may use it");
}

} // namespace

namespace {

// A FIFO whose reader does not read: what is queued in it stays there and may
// yet reach the printer, and the words say so.
TEST_F(Causes, WhatAFifoStillHoldsIsToldNotClaimedWithdrawn) {
    std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("DOSDEV_LPT1", fifo.c_str(), 1);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Bytes piece(512, 'x');

    // The checksum's close: the bytes did not drain within the time-out of all
    // 512 (100 ms a byte + 200 ms).
    {
        TCom com;
        com.OpenPort(0);
        com.Write(piece.data(), int(piece.size()));
        TFailure f;
        {
            TClockedCall close([&] { f = Failure([&] { com.Close(); }); });
            EXPECT_TRUE(TimesOutAt(close, std::chrono::milliseconds(51400)));
        }
        EXPECT_EQ(f.message, "Time Out.   Printer not ready.");
        EXPECT_EQ(f.cause.substr(0, f.cause.find(" after ")),
                  "LPT1 (" + fifo + "): the printer had not taken the last 512 bytes")
            << f.cause;
        EXPECT_NE(f.cause.find("; 512 bytes still queued in the port, which may yet reach the "
                               "printer"),
                  std::string::npos)
            << f.cause;
        EXPECT_EQ(Platform::LastPortTally().StillQueued, 512u);
    }
    Platform::EndOfTask();

    // An interruption: the purge cannot withdraw what the FIFO holds.
    {
        TCom com;
        com.OpenPort(0);
        com.Write(piece.data(), int(piece.size()));
        Platform::Interrupt(SIGINT);
        EXPECT_THROW(com.Write(piece.data(), int(piece.size())), Exception);
        Platform::TPortTally tally = Platform::LastPortTally();
        EXPECT_EQ(tally.Handed, 512u);
        EXPECT_EQ(tally.Taken, 0);
        EXPECT_EQ(tally.StillQueued, 1024u) << "both connections' bytes are still in the FIFO";
    }
    close(reader);
}

// A tty whose exclusive flag was set before the run keeps it after.
TEST_F(Causes, ATtysExclusiveFlagIsLeftAsFound) {
    for (bool setBefore : {false, true}) {
        TPty pty;
        int keep = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(keep, 0);
        if (setBefore) {
            ASSERT_EQ(ioctl(keep, TIOCEXCL), 0);
        }
        setenv("DOSDEV_LPT1", pty.slave.c_str(), 1);
        {
            TCom com;
            com.OpenPort(0);
            com.WriteByte('a');
            com.Close();
        }
        int exclusive = -1;
        ASSERT_EQ(ioctl(keep, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive != 0, setBefore);
        close(keep);
        Platform::EndOfTask();
    }
}

// Every error a Windows port's calls return is named in the trace, and said in
// words in a cause: a hang-up under Windows is ERROR_NOT_READY, a closed pipe
// ERROR_NO_DATA.
TEST(ErrorTable, EveryErrorAPortReturnsHasANameAndWords) {
    for (DWORD error :
         {DWORD(ERROR_INVALID_FUNCTION), DWORD(ERROR_NOT_READY), DWORD(ERROR_OUT_OF_PAPER),
          DWORD(ERROR_WRITE_FAULT), DWORD(ERROR_GEN_FAILURE), DWORD(ERROR_DEV_NOT_EXIST),
          DWORD(ERROR_BAD_NET_NAME), DWORD(ERROR_NETWORK_ACCESS_DENIED), DWORD(ERROR_PRINTQ_FULL),
          DWORD(ERROR_NO_DATA), DWORD(ERROR_PIPE_NOT_CONNECTED), DWORD(ERROR_COUNTER_TIMEOUT),
          DWORD(ERROR_DEVICE_REMOVED), DWORD(ERROR_NO_SYSTEM_RESOURCES)}) {
        EXPECT_STRNE(PortRules::ErrorName(error), "error") << error;
        EXPECT_STRNE(PortRules::ErrorWords(error), "") << error;
    }
    EXPECT_EQ(PortRules::ErrorResult(ERROR_NOT_READY), "error 21 (not ready)");
    EXPECT_EQ(PortRules::ErrorResult(9999), "error 9999 (error)");
}

// The kernel gives a pseudo-terminal's number out again once it is free. A run
// still ending on a pty that is gone (its port closed, its claim not yet let
// go) holds that pty, never the next one made with its number; a pty that is
// there stays held against a second claim.
TEST(Claim, APtyMadeWithTheNumberOfAClaimedOneThatIsGoneIsFree) {
    auto KeyOf = [](const std::string &path) {
        setenv("DOSDEV_LPT1", path.c_str(), 1);
        std::string key = PortRules::IdentifyDevice("LPT1").ClaimKey;
        unsetenv("DOSDEV_LPT1");
        return key;
    };
    auto gone = std::make_unique<TPty>();
    const std::string number = gone->slave;
    PortRules::TClaim ending;
    ASSERT_EQ(ending.Take(KeyOf(number)), DWORD(ERROR_SUCCESS));
    gone.reset();
    TPty next; // the lowest free number: the one just freed, unless a run elsewhere took it
    if (next.slave != number)
        GTEST_SKIP() << "another process took " << number << " first";
    PortRules::TClaim second, third;
    EXPECT_EQ(second.Take(KeyOf(next.slave)), DWORD(ERROR_SUCCESS))
        << "the new " << number << " was taken as held by the claim on the one that is gone";
    EXPECT_EQ(third.Take(KeyOf(next.slave)), DWORD(ERROR_ACCESS_DENIED));
}

} // namespace
