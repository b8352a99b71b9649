// printer-sim as users and other tests run it: a process with a pty or a FIFO, and a small
// writer here that opens the port the way the download program does.
#include "../support/pty.h"
#include "streams.hpp"

#include "../support/image.h"
#include "../support/printer_sim.h"
#include "../support/temp_dir.h"
#include "../support/wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace printer::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The port as the download program opens it: non-blocking, locked, exclusive, raw output.
class Port {
public:
    explicit Port(const std::string &path, int flags = O_RDWR | O_NOCTTY | O_NONBLOCK,
                  bool raw = true) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd_ < 0)
            return;
        ::flock(fd_, LOCK_EX | LOCK_NB);
        if (::isatty(fd_)) {
            ::ioctl(fd_, TIOCEXCL);
            if (::tcgetattr(fd_, &saved_) == 0)
                restore_ = true;
            termios t = saved_;
            if (raw) {
                t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
                t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
                t.c_iflag |= IXON;
                ::tcsetattr(fd_, TCSANOW, &t);
            }
        }
    }
    ~Port() { close(); }
    bool ok() const { return fd_ >= 0; }

    // Writes all of `bytes` in 512-byte pieces. Returns 0, or the errno that stopped it
    // (EAGAIN when the line took nothing for `patience`).
    int write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience = 3s,
              std::chrono::microseconds between = 0us) {
        written_ = 0;
        while (written_ < bytes.size()) {
            const std::size_t n = std::min<std::size_t>(512, bytes.size() - written_);
            const ssize_t w = ::write(fd_, bytes.data() + written_, n);
            if (w > 0) {
                written_ += static_cast<std::size_t>(w);
                if (between > 0us)
                    std::this_thread::sleep_for(between);
                continue;
            }
            if (w < 0 && errno != EAGAIN)
                return errno;
            ++eagain_;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(patience.count())) == 0)
                return EAGAIN;
        }
        return 0;
    }
    std::size_t written() const { return written_; }
    int eagain_count() const { return eagain_; }

    void close() {
        if (fd_ < 0)
            return;
        if (restore_)
            ::tcsetattr(fd_, TCSANOW, &saved_);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    termios saved_{};
    bool restore_ = false;
    std::size_t written_ = 0;
    int eagain_ = 0;
};

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    std::string path(const char *name) const { return dir_ / name; }

    // Sends connection 1 and waits until the sim has taken it and seen it close: bytes written
    // after the next open then cannot be taken for connection 1's.
    static void send_prelude(TPrinterSim &sim, const std::string &port, const Stream &s) {
        {
            Port p(port);
            ASSERT_TRUE(p.ok()) << std::strerror(errno);
            ASSERT_EQ(p.write(s.prelude), 0);
        }
        ASSERT_TRUE(sim.WaitEvent("closed connection 1 after 5 bytes"));
    }

    // Sends a whole download: the prelude, a pause, the transfer; each on its own opening.
    static void send(TPrinterSim &sim, const std::string &port, const Stream &s,
                     std::chrono::milliseconds pause, bool raw_transfer = true) {
        send_prelude(sim, port, s);
        std::this_thread::sleep_for(pause);
        Port p(port, O_RDWR | O_NOCTTY | O_NONBLOCK, raw_transfer);
        ASSERT_TRUE(p.ok()) << std::strerror(errno);
        ASSERT_EQ(p.write(s.transfer), 0);
    }

    TTempDir dir_{"printer-sim-test"};
};

TEST_F(SimTest, PtyReceivesADownloadAndCleansUp) {
    const Bytes image = RandomImage(12345);
    const std::string link = path("port");
    TPrinterSim sim({"--events", "--link", link, "--min-pause", "0.2", "--timeout", "10", "--json",
                     "--save-image", path("saved")});
    const std::string device = sim.Ready();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << sim.Out();
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(device, target);

    send(sim, link, make_stream(image), 250ms);
    // What it saw, in order (the prelude's events were waited for by send()).
    for (const char *event :
         {"opened connection 2", "stage header at connection 2 offset 0", "pause 0.",
          "stage blocks at connection 2 offset 17", "stage tail at connection 2 offset 10257",
          "stage checksum at connection 2 offset 12362", "stage end at connection 2 offset 12364",
          "closed connection 2 after 12364 bytes"})
        ASSERT_TRUE(sim.WaitEvent(event));
    ASSERT_EQ(sim.Finish(10), 0) << sim.Out();
    const TReport report = sim.Report();
    EXPECT_EQ(report.Text("verified"), "true") << sim.Out();
    EXPECT_EQ(report.Int("connections"), 2);
    EXPECT_EQ(report.Int("image_size"), 12345);
    EXPECT_GE(report.Number("pause_seconds"), 0); // present, measured
    EXPECT_EQ(report.Number("pause_tolerance_seconds"), 0.05);
    EXPECT_EQ(ReadFile(path("saved")), image);
    EXPECT_FALSE(exists(link));
}

// A sender that leaves the terminal cooked sends CR LF for LF: the start command shows it.
TEST_F(SimTest, PtyCatchesCookedOutput) {
    const std::string link = path("port");
    TPrinterSim sim({"--events", "--link", link, "--min-pause", "0", "--timeout", "10"});
    ASSERT_FALSE(sim.Ready().empty());
    send(sim, link, make_stream(RandomImage(300)), 20ms, /*raw_transfer=*/false);
    EXPECT_EQ(sim.Finish(10), 1);
    EXPECT_NE(
        sim.Out().find("verdict: FAILED: connection 2 offset 9: expected 0x0A (LF of the start "
                       "command), got 0x0D"),
        std::string::npos)
        << sim.Out();
}

// Close and open again at once: no hang-up is seen in between, the two openings still are.
TEST_F(SimTest, PtyAndFifoTellAFastReopenApart) {
    const Stream s = make_stream(RandomImage(5121));
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "pty");
        const std::string port = path(fifo ? "fifo" : "port");
        TPrinterSim sim(
            {"--events", fifo ? "--fifo" : "--link", port, "--min-pause", "0", "--timeout", "10"});
        ASSERT_FALSE(sim.Ready().empty());
        {
            Port first(port);
            ASSERT_TRUE(first.ok());
            ASSERT_EQ(first.write(s.prelude), 0);
            // The sim has no word for bytes taken before a close; what it reads only once it has
            // seen both the close and the open could be of either connection (the next test).
            std::this_thread::sleep_for(30ms);
            first.close();
            Port second(port);
            ASSERT_TRUE(second.ok());
            ASSERT_TRUE(sim.WaitEvent("opened connection 2"));
            ASSERT_EQ(second.write(s.transfer), 0);
        }
        ASSERT_EQ(sim.Finish(10), 0) << sim.Out();
        EXPECT_NE(sim.Out().find("connections:   2"), std::string::npos) << sim.Out();
        EXPECT_FALSE(exists(port));
    }
}

// With no moment at all between writing, closing, opening and writing, the sim may not have
// read connection 1 before connection 2's bytes follow. It must then say so; it must never put
// bytes in the wrong connection and call the result anything else.
TEST_F(SimTest, BytesOfAnInstantReopenAreNeverMisplaced) {
    const Stream s = make_stream(RandomImage(3000));
    for (int round = 0; round < 4; ++round) {
        const std::string port = path("port");
        TPrinterSim sim({"--events", "--link", port, "--min-pause", "0", "--timeout", "10"});
        ASSERT_FALSE(sim.Ready().empty());
        {
            Port first(port);
            ASSERT_EQ(first.write(s.prelude), 0);
            first.close();
            Port second(port);
            ASSERT_EQ(second.write(s.transfer), 0);
        }
        const int status = sim.Finish(10);
        const std::string &out = sim.Out();
        if (status != 0) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(out.find("verdict: FAILED: connection 1 offset "), std::string::npos) << out;
            EXPECT_NE(out.find("closed and opened again before"), std::string::npos) << out;
        }
    }
}

// A pause shorter than the minimum fails, up to the largest minimum allowed; the report states
// how much shorter a measured pause may be.
TEST_F(SimTest, PauseBelowTheMinimumFails) {
    for (const char *min_pause : {"5", "3600"}) {
        SCOPED_TRACE(min_pause);
        const std::string fifo = path("fifo");
        TPrinterSim sim({"--events", "--fifo", fifo, "--min-pause", min_pause, "--timeout", "10"});
        ASSERT_FALSE(sim.Ready().empty());
        send(sim, fifo, make_stream(RandomImage(100)), 10ms);
        EXPECT_EQ(sim.Finish(10), 1);
        EXPECT_NE(sim.Out().find(std::string("verdict: FAILED: connection 2 offset 0: expected a "
                                             "pause of at least ") +
                                 min_pause + ".000 s after connection 1"),
                  std::string::npos)
            << sim.Out();
        EXPECT_NE(sim.Out().find("one read up to 0.050 s short passes"), std::string::npos)
            << sim.Out();
    }
}

// XOFF stops the writer long before the pty's buffers (about 20 KiB) would, and the sim takes
// exactly the bytes it was told to. The writer goes on once the sim says it has stalled, so
// that how late the sim itself was scheduled does not count.
TEST_F(SimTest, PtyStallHoldsTheWriterWithXoff) {
    const Stream s = make_stream(RandomImage(60000));
    const std::string link = path("port");
    TPrinterSim sim({"--events", "--link", link, "--min-pause", "0", "--timeout", "30",
                     "--stall-after", "1000", "--json"});
    ASSERT_FALSE(sim.Ready().empty());
    send_prelude(sim, link, s);
    {
        Port p(link);
        ASSERT_EQ(p.write(std::span(s.transfer).first(1000)), 0);
        ASSERT_TRUE(sim.WaitEvent("stall began at connection 2 offset 1000"));
        EXPECT_EQ(p.write(std::span(s.transfer).subspan(1000), 300ms, 1ms), EAGAIN);
        EXPECT_LT(p.written(), 4096u);
    }
    EXPECT_EQ(sim.Finish(10), 1);
    EXPECT_EQ(sim.Report().Int("transfer.bytes"), 1000) << sim.Out();
    EXPECT_EQ(sim.Report().Text("stage"), "blocks");
}

// A stall with an end: the writer waits, then the download completes. A sender that has
// written everything into the line's buffer and closed before the stall ends still has its
// bytes taken afterwards, as a serial port's close waits for its output to drain.
TEST_F(SimTest, StallForLetsTheDownloadGoOn) {
    for (const bool fifo : {false, true}) {
        for (const std::size_t size : {std::size_t{60000}, std::size_t{2000}}) {
            SCOPED_TRACE(std::string(fifo ? "fifo " : "pty ") + std::to_string(size));
            const Stream s = make_stream(RandomImage(size));
            const std::string port = path(fifo ? "fifo" : "port");
            TPrinterSim sim({"--events", fifo ? "--fifo" : "--link", port, "--min-pause", "0",
                             "--timeout", "10", "--stall-after", "1000", "--stall-for", "0.3"});
            ASSERT_FALSE(sim.Ready().empty());
            send_prelude(sim, port, s);
            Port p(port);
            const auto t0 = Clock::now();
            ASSERT_EQ(p.write(s.transfer, 3s), 0);
            if (size > 30000) { // more than the pty's or the pipe's buffers hold
                EXPECT_GT(p.eagain_count(), 0);
                EXPECT_GE(Clock::now() - t0, 250ms);
            }
            p.close();
            EXPECT_TRUE(sim.WaitEvent("stall began at connection 2 offset 1000"));
            EXPECT_TRUE(sim.WaitEvent("stall ended at connection 2 offset 1000"));
            EXPECT_EQ(sim.Finish(10), 0) << sim.Out();
        }
    }
}

TEST_F(SimTest, StallAtAStageTakesTheBytesBeforeIt) {
    const Bytes image = RandomImage(7000);
    const Stream s = make_stream(image);
    const std::string fifo = path("fifo");
    TPrinterSim sim({"--events", "--fifo", fifo, "--min-pause", "0", "--timeout", "10", "--stall",
                     "--stage", "checksum", "--json"});
    ASSERT_FALSE(sim.Ready().empty());
    send_prelude(sim, fifo, s);
    {
        Port p(fifo);
        p.write(s.transfer, 300ms); // all of it fits in the pipe; the sim takes all but two
        EXPECT_TRUE(sim.WaitEvent("stage checksum at connection 2 offset 7017"));
        EXPECT_TRUE(sim.WaitEvent("stall began at connection 2 offset 7017"));
    }
    EXPECT_EQ(sim.Finish(10), 1);
    EXPECT_EQ(sim.Report().Int("transfer.bytes"), (long long)(wire::kHeaderSize + 7000))
        << sim.Out();
    EXPECT_EQ(sim.Report().Text("stage"), "checksum");
}

// The writer sees the hang-up as the failed write a real port gives: EIO on a terminal, EPIPE
// on a FIFO opened for writing only. (A FIFO opened read-write is its own reader: the kernel
// gives it no EPIPE, only a full pipe.)
TEST_F(SimTest, HangupFailsTheWritersWrites) {
    const Stream s = make_stream(RandomImage(30000));
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "pty");
        const std::string port = path(fifo ? "fifo" : "port");
        TPrinterSim sim({"--events", fifo ? "--fifo" : "--link", port, "--min-pause", "0",
                         "--timeout", "10", "--hangup-after", "2000", "--json"});
        ASSERT_FALSE(sim.Ready().empty());
        send_prelude(sim, port, s);
        Port p(port, fifo ? O_WRONLY | O_NONBLOCK : O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.write(s.transfer, 3s, 1ms), fifo ? EPIPE : EIO);
        EXPECT_TRUE(sim.WaitEvent("hung up at connection 2 offset 2000"));
        EXPECT_EQ(sim.Finish(10), 1);
        const TReport report = sim.Report();
        EXPECT_EQ(report.Int("transfer.bytes"), 2000) << sim.Out();
        EXPECT_EQ(report.Text("ended_by"), "hangup") << sim.Out();
        EXPECT_EQ(report.Text("verdict"), "incomplete") << sim.Out();
        EXPECT_FALSE(exists(port));
    }
}

// A hang-up at the start of the transfer connection: its very first write fails.
TEST_F(SimTest, HangupAtTheHeaderFailsTheFirstWrite) {
    const Stream s = make_stream(RandomImage(100));
    const std::string link = path("port");
    TPrinterSim sim({"--events", "--link", link, "--min-pause", "0", "--timeout", "10", "--hangup",
                     "--stage", "header"});
    ASSERT_FALSE(sim.Ready().empty());
    send_prelude(sim, link, s);
    Port p(link);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(sim.Finish(10), 1);
    EXPECT_EQ(p.write(s.transfer), EIO);
    EXPECT_EQ(p.written(), 0u);
}

// Taking data at a set pace: never faster than the rate (beyond the small burst it allows).
TEST_F(SimTest, RateLimitsHowFastDataIsTaken) {
    const Stream s = make_stream(RandomImage(100000));
    const std::string fifo = path("fifo");
    TPrinterSim sim({"--events", "--fifo", fifo, "--min-pause", "0", "--timeout", "10", "--rate",
                     "400000", "--json"});
    ASSERT_FALSE(sim.Ready().empty());
    send(sim, fifo, s, 10ms);
    ASSERT_EQ(sim.Finish(10), 0) << sim.Out();
    EXPECT_LT(sim.Report().Number("transfer_rate"), 400000 * 1.1) << sim.Out();
}

TEST_F(SimTest, TimeoutReportsHowFarTheStreamGot) {
    const Stream s = make_stream(RandomImage(9000));
    const std::string link = path("port");
    TPrinterSim sim({"--events", "--link", link, "--min-pause", "0", "--timeout", "2"});
    ASSERT_FALSE(sim.Ready().empty());
    send_prelude(sim, link, s);
    Port p(link);
    ASSERT_EQ(p.write(std::span(s.transfer).first(17 + 6000)), 0);
    EXPECT_EQ(sim.Finish(10), 1);
    EXPECT_NE(sim.Out().find("verdict: INCOMPLETE: stopped by the time-out at connection 2 "
                             "offset 6017 (image offset 6000) (tail)"),
              std::string::npos)
        << sim.Out();
    EXPECT_FALSE(exists(link));
}

// On a serial device the line carries no opens and closes: a connection is a burst of bytes,
// and the pause is the silence between them (here at least 0.5 s ends a connection).
TEST_F(SimTest, SerialDeviceTellsThePreludeFromTheTransferBySilence) {
    const Stream s = make_stream(RandomImage(12345)); // XON and XOFF among the image bytes
    struct Case {
        const char *name;
        std::chrono::milliseconds pause;
        int status;
        const char *verdict;
    };
    const Case cases[] = {
        {"pause", 1300ms, 0, "verdict: OK: download verified (12345 image bytes)"},
        {"short pause", 750ms, 1,
         "verdict: FAILED: connection 2 offset 0: expected a pause of at least 1.000 s"},
        {"no pause", 0ms, 1,
         "verdict: FAILED: connection 1 offset 5: expected the end of connection 1, got 0x0D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPty line;
        TPrinterSim sim(
            {"--events", "--device", line.slave, "--min-pause", "1", "--timeout", "10"});
        ASSERT_EQ(sim.Ready(), line.slave) << sim.Out();
        ASSERT_EQ(::write(line.master, s.prelude.data(), s.prelude.size()), 5);
        std::this_thread::sleep_for(c.pause);
        ASSERT_EQ(::write(line.master, s.transfer.data(), s.transfer.size()),
                  static_cast<ssize_t>(s.transfer.size()));
        EXPECT_EQ(sim.Finish(10), c.status);
        EXPECT_NE(sim.Out().find(c.verdict), std::string::npos) << sim.Out();
    }
}

// Every ending signal ends the run with the report and puts the line back: the link and the
// FIFO go, a serial device gets its settings back (and is the sim's alone until then). A crash
// signal puts the line back before the sim dies of it.
TEST_F(SimTest, SignalsEndTheRunAndPutTheLineBack) {
    struct Case {
        int signal;
        int status;
    };
    const Case cases[] = {{SIGINT, 1},
                          {SIGTERM, 1},
                          {SIGHUP, 1},
                          {SIGQUIT, 1},
                          {SIGUSR1, 1},
                          {SIGPIPE, 1},
                          {SIGRTMIN + 1, 1},
                          {SIGXCPU, 1},
                          {SIGSEGV, 128 + SIGSEGV},
                          {SIGABRT, 128 + SIGABRT}};
    for (const char *receiver : {"--link", "--fifo", "--device"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(receiver) + " " + strsignal(c.signal));
            const bool device = std::string(receiver) == "--device";
            TPty line;
            const int fd = ::open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            termios before{};
            ASSERT_EQ(::tcgetattr(fd, &before), 0);
            const std::string port = device ? line.slave : path("port");
            TPrinterSim sim({receiver, port, "--timeout", "30"});
            ASSERT_FALSE(sim.Ready().empty()) << sim.Out();
            ASSERT_TRUE(exists(port));
            if (device && c.signal == SIGINT) {
                TPrinterSim second({"--device", port, "--timeout", "10"});
                EXPECT_EQ(second.Finish(10), 2);
            }
            sim.Process().Signal(c.signal);
            EXPECT_EQ(sim.Finish(10), c.status) << sim.Out();
            if (c.status == 1) {
                EXPECT_NE(sim.Out().find("verdict: INCOMPLETE: stopped by a signal while waiting "
                                         "for connection 1"),
                          std::string::npos)
                    << sim.Out();
            }
            EXPECT_EQ(exists(port), device);
            termios after{};
            ASSERT_EQ(::tcgetattr(fd, &after), 0);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            EXPECT_EQ(after.c_oflag, before.c_oflag);
            ::close(fd);
        }
    }
}

// A stall on a serial device is XOFF on the line, and its end XON; the silence while the
// sender is held does not end the connection.
TEST_F(SimTest, SerialDeviceStallSendsXoffAndXon) {
    const Stream s = make_stream(RandomImage(3000));
    TPty line;
    TPrinterSim sim({"--events", "--device", line.slave, "--min-pause", "0.2", "--timeout", "10",
                     "--stall-after", "3000", "--stall-for", "0.5"});
    ASSERT_EQ(sim.Ready(), line.slave) << sim.Out();
    ASSERT_EQ(::write(line.master, s.prelude.data(), s.prelude.size()), 5);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::write(line.master, s.transfer.data(), 3000), 3000);
    EXPECT_EQ(line.Read(1), Bytes{0x13});
    std::this_thread::sleep_for(200ms); // silent for longer than a connection's end
    ASSERT_EQ(::write(line.master, s.transfer.data() + 3000, s.transfer.size() - 3000),
              static_cast<ssize_t>(s.transfer.size() - 3000));
    EXPECT_EQ(line.Read(1), Bytes{0x11});
    EXPECT_EQ(sim.Finish(10), 0) << sim.Out();
}

// A capture holds both connections back to back; the exit status says what it holds.
TEST_F(SimTest, DecodesCaptureFiles) {
    const Stream good = make_stream(RandomImage(5121));
    Stream bad = good;
    bad.transfer[17 + 10] ^= 1;
    struct Case {
        const char *name;
        Bytes bytes;
        int status;
        const char *verdict;
    };
    const Case cases[] = {
        {"good", capture(good), 0, "verdict: OK: download verified (5121 image bytes)"},
        {"bad", capture(bad), 1, "verdict: FAILED: connection 2 offset 5138"},
        {"no_prelude", good.transfer, 1, "verdict: FAILED: connection 1 offset 2"},
        {"empty", {}, 1, "verdict: FAILED: connection 1 offset 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        TPrinterSim sim({"--decode", file});
        EXPECT_EQ(sim.Finish(10), c.status);
        EXPECT_NE(sim.Out().find(c.verdict), std::string::npos) << sim.Out();
    }
}

// A wait for an event that does not come fails at once when the sim has ended, with its output.
TEST_F(SimTest, WaitingForAnEventThatDoesNotComeSaysWhatCame) {
    TPrinterSim sim({"--events", "--fifo", path("fifo"), "--timeout", "0.1"});
    const auto t0 = Clock::now();
    const ::testing::AssertionResult waited = sim.WaitEvent("opened connection 1", 60);
    EXPECT_FALSE(waited);
    EXPECT_LT(Clock::now() - t0, 30s);
    const std::string message = waited.message();
    EXPECT_NE(message.find("(printer-sim ended)"), std::string::npos) << message;
    EXPECT_NE(message.find("ready: "), std::string::npos) << message;
    EXPECT_NE(message.find("verdict: INCOMPLETE: stopped by the time-out"), std::string::npos)
        << message;
}

// What cannot work is refused before anything is received or written (exit 2), with a word on
// why; the files the sim reads are never emptied, by whatever spelling --save-image names them.
TEST_F(SimTest, CannotStartExitsTwo) {
    const Bytes image = RandomImage(300);
    WriteFile(path("image"), image);
    WriteFile(path("capture"), capture(make_stream(image)));
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"--stall-after", "x"}, "not a byte count"},
        {{"--min-pause", "1e10"}, "--min-pause must be between 0 and 3600 seconds"},
        {{"--timeout", "1e10"}, "--timeout must be between 0 and 1000000 seconds"},
        {{"--rate", "1e300"}, "--rate must be between 1 and 1000000000 bytes per second"},
        {{"--hangup-after", "167772179"}, "between 0 and 167772178 bytes"},
        {{"--link", path("no/such/dir/port")}, "cannot make the link"},
        {{"--decode", path("missing")}, "cannot read the capture"},
        {{"--decode", dir_.Path().string()}, "is a directory"},
        {{"--decode", "/dev/zero"}, "cannot read the capture /dev/zero: not a file or a pipe"},
        {{"--fifo", dir_.Path().string()}, "exists and is not a FIFO"},
        {{"--device", "/dev/null"}, "not a serial device"},
        {{"--expect-image", dir_.Path().string()}, "the expected image"},
        {{"--decode", path("capture"), "--save-image", dir_.Path() / "." / "capture"},
         "is the capture being decoded"},
        {{"--fifo", path("fifo"), "--expect-image", path("image"), "--save-image",
          "/proc/self/cwd/../../../../../../.." + path("image")},
         "is the expected image"},
        {{"--fifo", path("fifo"), "--save-image", path("fifo")}, "is the line"},
        {{"--link", path("port"), "--save-image", path("port")}, "is the line"},
        {{"--fifo", path("fifo"), "--save-image", "/dev/stdout"}, "is the sim's own output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        TPrinterSim sim(c.args);
        EXPECT_EQ(sim.Finish(10), 2);
        EXPECT_NE(sim.Process().Err().find(c.says), std::string::npos) << sim.Process().Err();
        EXPECT_EQ(sim.Out().find("ready:"), std::string::npos) << sim.Out();
    }
    EXPECT_EQ(ReadFile(path("image")), image);
    EXPECT_EQ(ReadFile(path("capture")), capture(make_stream(image)));
    EXPECT_FALSE(exists(path("fifo")));
    EXPECT_FALSE(exists(path("port")));
}

} // namespace
} // namespace printer::test
