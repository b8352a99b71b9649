// A printer behind a network print server: the real program with DOSDEV_LPT1=socket://... against
// printer-sim --listen, on loopback only (127.0.0.1 and ::1). The exact stream and its pause for
// each spelling of the server, a slow printer whose "Finish" waits for its acknowledgements, a
// reset, a printer that stops taking data, nothing listening, a second run in the first one's
// pause, and an interruption.
#include "../support/download.h"
#include "../support/image.h"
#include "../support/parallel.h"
#include "../support/printer_sim.h"
#include "../support/temp_dir.h"
#include "../support/wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <thread>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 5120;
constexpr size_t kHeader = wire::kHeaderSize; // connection 2 offset of the first image byte

double Monotonic(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// printer-sim listening on `where` ("127.0.0.1:0", "[::1]:0") with --json and --events; throws
// when it does not start.
class TServer {
public:
    TServer(const std::string &where, const std::vector<std::string> &options)
        : sim_(Args(where, options)) {
        address_ = sim_.Ready();
        if (address_.empty())
            throw std::runtime_error("printer-sim did not start: " + sim_.Out() +
                                     sim_.Process().Err());
    }
    // "127.0.0.1:41234" or "[::1]:41234", as its ready line says.
    const std::string &Address() const { return address_; }
    std::string Port() const { return address_.substr(address_.rfind(':') + 1); }
    TPrinterSim &Sim() { return sim_; }
    // Waits for the end of its run; its report.
    TReport Finish() {
        status_ = sim_.Finish(60);
        return sim_.Report();
    }
    int Status() const { return status_; }

private:
    static std::vector<std::string> Args(const std::string &where,
                                         const std::vector<std::string> &options) {
        std::vector<std::string> args = {"--listen", where,       "--json",
                                         "--events", "--timeout", "90"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    TPrinterSim sim_;
    std::string address_;
    int status_ = -1;
};

TEnvironment NetworkEnv(const std::string &url, const std::string &trace = "") {
    TEnvironment env = DownloadEnv(url);
    if (!trace.empty())
        env["FWDOWNLOAD_TRACE"] = trace;
    return env;
}

std::vector<std::string> TraceLines(const std::string &path, const std::string &containing) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(containing) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// A port on `host` that nothing listens on: bound, then let go.
std::string FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        throw std::runtime_error("cannot find a free port");
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

// The server named three ways: an IPv4 address, a name (which may resolve to ::1 first, where
// nothing listens, and must go on to 127.0.0.1), and an IPv6 literal. The printer gets the
// prelude's connection, the pause, then the transfer's; every byte verified; the trace names
// the address each connection reached.
TEST(NetworkDownload, SendsTheExactStreamWithItsPauseToEachSpellingOfTheServer) {
    struct TCase {
        std::string listen, host;
    };
    const std::vector<TCase> cases = {
        {"127.0.0.1:0", "127.0.0.1"}, {"127.0.0.1:0", "localhost"}, {"[::1]:0", "[::1]"}};
    const size_t size = 3 * kBlock + 77;
    RunAll(cases, [&](const TCase &c) {
        SCOPED_TRACE(c.host);
        TTempDir dir("fwd-network");
        const std::string image = dir / "image.bin", trace = dir / "trace.txt";
        const Bytes bytes = RandomImage(size, 7);
        WriteFile(image, bytes);
        TServer server(c.listen, {"--expect-image", image});
        const std::string url = "socket://" + c.host + ":" + server.Port();
        TProcess program({FWDOWNLOAD, image}, NetworkEnv(url, trace));
        EXPECT_EQ(program.Wait(60), 0) << program.Err();
        EXPECT_EQ(program.Out(), FinishText(bytes));
        const TReport report = server.Finish();
        EXPECT_EQ(server.Status(), 0) << server.Sim().Out();
        EXPECT_EQ(report.Text("verdict"), "verified");
        EXPECT_EQ(report.Int("connections"), 2);
        EXPECT_EQ(report.Int("transfer.bytes"), (long long)(kHeader + size + 2));
        EXPECT_GE(report.Number("pause_seconds"), 3.0 - 0.05);
        EXPECT_EQ(TraceLines(trace, " open LPT1 -> " + url + ": ok").size(), 2u);
        EXPECT_EQ(TraceLines(trace, " connected to " + server.Address()).size(), 2u);
        EXPECT_EQ(TraceLines(trace, " close: drained").size(), 2u);
    });
}

// A slow printer with a small receive buffer: "Finish" comes only once the server has
// acknowledged every byte, so at most what its kernel holds is still unread by the printer.
// A sender that counted a byte as sent once the kernel had it would say "Finish" a send queue
// earlier (kilobytes: a tenth of a second or more at this pace).
TEST(NetworkDownload, FinishWaitsUntilThePrinterHasAllButWhatItsKernelHolds) {
    TTempDir dir("fwd-network");
    const std::string image = dir / "image.bin";
    const Bytes bytes = RandomImage(8 * kBlock + 5000, 8); // a long tail fills the send queue
    WriteFile(image, bytes);
    const double rate = 20000;
    const size_t receiveBuffer = 2048; // the kernel keeps twice this, a floor of about 4.5 KiB
    TServer server("127.0.0.1:0", {"--expect-image", image, "--rate", std::to_string(rate),
                                   "--receive-buffer", std::to_string(receiveBuffer)});
    TProcess program({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + server.Port()));
    ASSERT_TRUE(program.WaitFor("Finish", false, 60)) << program.Err();
    const double finish = Monotonic(Clock::now());
    EXPECT_EQ(program.Wait(10), 0) << program.Err();
    const TReport report = server.Finish();
    ASSERT_EQ(report.Text("verdict"), "verified") << server.Sim().Out();
    // What the kernel may hold unread (its doubled buffer, bounded below by its floor), read at
    // the printer's pace. (The bound is loose: a kernel holds some 2 KiB of it; a sender that
    // did not wait would say "Finish" some 8 KiB early.)
    const double held = std::max<double>(2 * receiveBuffer, 4608) / rate;
    const double lastRead = report.Number("transfer.last_byte");
    EXPECT_GE(finish, lastRead - held)
        << "Finish came " << lastRead - finish << " s before the printer read its last byte";
}

// The README's slow network printer: a steady 11520 bytes a second behind a 4 KiB buffer, whose
// server acknowledges in bursts about half a second apart, slower than a byte's time-out. Every
// run completes, the drain's included, however the bursts fall against the writes.
TEST(NetworkDownload, ASlowPrinterBehindASmallBufferNeverTimesOut) {
    const std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6};
    RunAll(seeds, [](uint32_t seed) {
        SCOPED_TRACE(seed);
        TTempDir dir("fwd-network");
        const std::string image = dir / "image.bin";
        const Bytes bytes = RandomImage(5 * kBlock + 4000 + seed, seed); // a long byte-wise tail
        WriteFile(image, bytes);
        TServer server("127.0.0.1:0",
                       {"--expect-image", image, "--rate", "11520", "--receive-buffer", "4096"});
        TProcess program({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + server.Port()));
        EXPECT_EQ(program.Wait(60), 0) << program.Err();
        EXPECT_EQ(program.Out(), FinishText(bytes));
        EXPECT_EQ(server.Finish().Text("verdict"), "verified") << server.Sim().Out();
    });
}

// A printer that fails: reset in the middle of the blocks, or no more data taken from the tail
// on (the close waits for acknowledgements that do not come, for as long as the time-outs give
// what is still queued: minutes, seen on the test build's clock at ten times the pace, slow
// enough that a delayed acknowledgement still comes well within the prelude's and a byte's
// time). The run fails with the usual text; the printer never sees the end.
TEST(NetworkFaults, AResetOrAPrinterThatStopsTakingDataFailsTheRun) {
    struct TCase {
        std::string name;
        std::vector<std::string> options;
        size_t size;
        std::string message;
        std::string traceError; // in the trace's failing line
        bool fastClock = false;
    };
    const std::vector<TCase> cases = {
        {"reset in the blocks",
         {"--hangup-after", "20000"},
         40 * kBlock,
         "Time Out.   Printer not ready.",
         "(connection reset)"},
        // What follows the stall fits in the kernels' buffers: the close finds it never
        // acknowledged.
        {"stall at the tail",
         {"--stall", "--stage", "tail"},
         kBlock + 5000,
         "Time Out.   Printer not ready.",
         "close: not drained, error 1460 (timeout)",
         true},
    };
    RunAll(cases, [](const TCase &c) {
        SCOPED_TRACE(c.name);
        TTempDir dir("fwd-network");
        const std::string image = dir / "image.bin", trace = dir / "trace.txt";
        WriteFile(image, RandomImage(c.size, 9));
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--receive-buffer", "2048"});
        TServer server("127.0.0.1:0", options);
        TEnvironment env = NetworkEnv("socket://127.0.0.1:" + server.Port(), trace);
        std::string name = FWDOWNLOAD;
        if (c.fastClock) {
            name = FWDOWNLOAD_NOPAUSE;
            env["FWD_TEST_WRITE_CLOCK_RATE"] = "10";
            env["FWD_TEST_PAUSE_MS"] = "3000";
        }
        TProcess program({name, image}, env);
        EXPECT_EQ(program.Wait(90), 1) << program.Err();
        EXPECT_EQ(program.Out(), "") << "no checksum and no Finish after a failure";
        EXPECT_NE(program.Err().find(": " + c.message + "\n"), std::string::npos) << program.Err();
        EXPECT_FALSE(TraceLines(trace, c.traceError).empty()) << c.traceError;
        server.Sim().Process().Signal(SIGTERM); // a stalled printer waits on
        const TReport report = server.Finish();
        EXPECT_NE(report.Text("verdict"), "verified") << server.Sim().Out();
    });
}

// Nothing listens on the port: the open fails at once, and says the connection was refused.
TEST(NetworkFaults, NothingListeningFailsTheOpenAtOnce) {
    TTempDir dir("fwd-network");
    const std::string image = dir / "image.bin", trace = dir / "trace.txt";
    WriteFile(image, RandomImage(100, 1));
    TProcess program({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + FreePort(), trace));
    // At once: the refusal itself, not the connect's 5-second limit (ERROR_SEM_TIMEOUT).
    EXPECT_EQ(program.Wait(30), 1) << program.Err();
    EXPECT_NE(program.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
        << program.Err();
    EXPECT_NE(LastLine(program.Err()).find("refused the connection"), std::string::npos);
    EXPECT_EQ(TraceLines(trace, "error 1225 (connection refused)").size(), 1u);
}

// Runs started in the first one's pause, each naming the same server another way (a name, the
// IPv4-mapped address, another loopback address, the unspecified address, IPv6 loopback), fail
// at once and make no connection; the first verifies, the printer having seen its two only.
TEST(NetworkClaim, ASecondRunInThePauseOfTheFirstFailsAndConnectsNowhere) {
    TTempDir dir("fwd-network");
    const std::string image = dir / "image.bin", other = dir / "other.bin";
    WriteFile(image, RandomImage(2 * kBlock + 9, 3));
    WriteFile(other, RandomImage(kBlock, 4));
    TServer server("127.0.0.1:0", {"--expect-image", image});
    TProcess first({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + server.Port()));
    ASSERT_TRUE(server.Sim().WaitEvent("closed connection 1"));

    for (const char *host : {"localhost", "[::ffff:127.0.0.1]", "127.0.0.2", "0", "[::1]"}) {
        SCOPED_TRACE(host);
        TProcess second({FWDOWNLOAD, other},
                        NetworkEnv(std::string("socket://") + host + ":" + server.Port()));
        EXPECT_EQ(second.Wait(10), 1) << second.Err(); // at once: the first is still running
        EXPECT_NE(second.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
            << second.Err();
        EXPECT_NE(LastLine(second.Err()).find("held by another run"), std::string::npos)
            << second.Err();
    }
    EXPECT_TRUE(first.Running())
        << "the second runs ended after the first: the test proves nothing";

    EXPECT_EQ(first.Wait(60), 0) << first.Err();
    const TReport report = server.Finish();
    EXPECT_EQ(report.Text("verdict"), "verified") << server.Sim().Out();
    EXPECT_EQ(report.Int("connections"), 2);
}

// Ctrl-C while the printer has stopped taking data: the run ends at once with 130, and the
// connection ends with it (reset, not drained).
TEST(NetworkSignals, CtrlCEndsARunOnAStalledPrinterAtOnce) {
    TTempDir dir("fwd-network");
    const std::string image = dir / "image.bin";
    WriteFile(image, RandomImage(40 * kBlock, 5));
    TServer server("127.0.0.1:0", {"--stall-after", "30000", "--receive-buffer", "2048"});
    TProcess program({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + server.Port()));
    ASSERT_TRUE(server.Sim().WaitEvent("stall began"));
    program.Signal(SIGINT);
    // Within 10 s: a drain of what the stalled server holds would take minutes.
    EXPECT_EQ(program.Wait(10), 130) << program.Err();
    // The reset drops what the server had not acknowledged: nothing is left to reach it.
    EXPECT_NE(LastLine(program.Err()).find("; the port is closed and nothing more was sent"),
              std::string::npos)
        << program.Err();
    EXPECT_TRUE(server.Sim().WaitEvent("closed connection 2", 10));
}

// A name server of the test's own on a loopback address of its own, port 53, and a
// resolv.conf that names it alone (waiting 30 s for an answer), for the program in a mount
// namespace where that file is /etc/resolv.conf. It never answers, or answers that no name
// exists. Needs root.
class TNameServer {
public:
    TNameServer(const TTempDir &dir, bool answers) : answers_(answers) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        for (unsigned i = 0; i < 64 && !bound_; ++i) {
            address_ = "127.53." + std::to_string((static_cast<unsigned>(getpid()) + i) % 250 + 1) +
                       "." + std::to_string(i + 1);
            inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
            bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        resolv_ = dir / "resolv.conf";
        std::ofstream(resolv_) << "nameserver " << address_ << "\noptions timeout:30 attempts:1\n";
        if (bound_)
            thread_ = std::thread([this] { Serve(); });
    }
    ~TNameServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool Bound() const { return bound_; }
    // The program run with this name server alone.
    std::vector<std::string> Wrap(const std::vector<std::string> &argv) const {
        std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                            "-m",
                                            "/bin/sh",
                                            "-c",
                                            "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                            resolv_};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }
    // Waits until a query has come; false after `seconds`.
    bool WaitQuery(double seconds) {
        std::unique_lock<std::mutex> hold(lock_);
        return asked_.wait_for(hold, std::chrono::duration<double>(seconds),
                               [this] { return queries_ > 0; });
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            unsigned char query[512];
            sockaddr_storage from = {};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 12)
                continue;
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++queries_;
            }
            asked_.notify_all();
            if (answers_) { // the question sent back as a response: no such name
                query[2] = static_cast<unsigned char>(query[2] | 0x84);
                query[3] = 0x03;
                sendto(fd_, query, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), length);
            }
        }
    }
    const bool answers_;
    int fd_ = -1;
    bool bound_ = false;
    std::string address_, resolv_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable asked_;
    int queries_ = 0;
    std::thread thread_;
};

bool CanMountNamespaces() {
    return geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0;
}

// A name server that never answers fails the open within the connect limit, and says so; one
// that says the name does not exist keeps its own cause.
TEST(NetworkNames, ALookUpCountsAgainstTheConnectLimitAndSaysWhatTheNameServerDid) {
    if (!CanMountNamespaces())
        GTEST_SKIP() << "needs root and unshare";
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "no such name" : "no answer");
        TTempDir dir("fwd-names");
        const std::string image = dir / "image.bin";
        WriteFile(image, RandomImage(100, 1));
        TNameServer names(dir, answers);
        ASSERT_TRUE(names.Bound());
        TProcess program(names.Wrap({FWDOWNLOAD, image}),
                         NetworkEnv("socket://printserver.example.com"));
        EXPECT_EQ(program.Wait(20), 1) << program.Err();
        EXPECT_LT(program.Seconds(), 8.0) << "the look-up ran past the 5 s connect limit";
        EXPECT_NE(program.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
            << program.Err();
        const std::string cause = LastLine(program.Err());
        if (answers) {
            EXPECT_NE(cause.find("the print server's name does not resolve"), std::string::npos)
                << cause;
        } else {
            EXPECT_NE(cause.find("the name server gave no answer in time"), std::string::npos)
                << cause;
        }
    }
}

// Each ending signal during a look-up the name server never answers ends the run there,
// before the connect limit would.
TEST(NetworkNames, AnEndingSignalDuringALookUpEndsTheRunAtOnce) {
    if (!CanMountNamespaces())
        GTEST_SKIP() << "needs root and unshare";
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(signal);
        TTempDir dir("fwd-names");
        const std::string image = dir / "image.bin";
        WriteFile(image, RandomImage(100, 1));
        TNameServer names(dir, false);
        ASSERT_TRUE(names.Bound());
        TProcess program(names.Wrap({FWDOWNLOAD, image}),
                         NetworkEnv("socket://printserver.example.com"));
        ASSERT_TRUE(names.WaitQuery(10)) << program.Err();
        const auto sent = Clock::now();
        program.Signal(signal);
        EXPECT_EQ(program.Wait(20), 128 + signal) << program.Err();
        // Ended by the signal, not by the connect limit after it (5 s, which would fail
        // the open first); how soon a signal ends a run is measured by bench/run.
        EXPECT_EQ(program.Err().find("Open LPT1 fault"), std::string::npos) << program.Err();
        EXPECT_LT(program.Ended() - sent, std::chrono::seconds(5));
    }
}

} // namespace
