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

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 5120;
constexpr size_t kHeader = 17; // connection 2 offset of the first image byte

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
    EXPECT_EQ(program.Wait(30), 1) << program.Err();
    EXPECT_LT(program.Seconds(), 2.0);
    EXPECT_NE(program.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
        << program.Err();
    EXPECT_NE(LastLine(program.Err()).find("refused the connection"), std::string::npos);
    EXPECT_EQ(TraceLines(trace, "error 1225 (connection refused)").size(), 1u);
}

// A second run started in the first one's pause, naming the same server another way, fails at
// once and makes no connection; the first verifies, the printer having seen its two only.
TEST(NetworkClaim, ASecondRunInThePauseOfTheFirstFailsAndConnectsNowhere) {
    TTempDir dir("fwd-network");
    const std::string image = dir / "image.bin", other = dir / "other.bin";
    WriteFile(image, RandomImage(2 * kBlock + 9, 3));
    WriteFile(other, RandomImage(kBlock, 4));
    TServer server("127.0.0.1:0", {"--expect-image", image});
    TProcess first({FWDOWNLOAD, image}, NetworkEnv("socket://127.0.0.1:" + server.Port()));
    ASSERT_TRUE(server.Sim().WaitEvent("closed connection 1"));

    TProcess second({FWDOWNLOAD, other}, NetworkEnv("socket://localhost:" + server.Port()));
    EXPECT_EQ(second.Wait(10), 1) << second.Err();
    EXPECT_LT(second.Seconds(), 1.0);
    EXPECT_NE(second.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
        << second.Err();
    EXPECT_NE(LastLine(second.Err()).find("held by another run"), std::string::npos);
    EXPECT_TRUE(first.Running()) << "the second run ended after the first: the test proves nothing";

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
    const auto sent = Clock::now();
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(10), 130) << program.Err();
    EXPECT_LT(std::chrono::duration<double>(program.Ended() - sent).count(), 0.5);
    // The reset drops what the server had not acknowledged: nothing is left to reach it.
    EXPECT_NE(LastLine(program.Err()).find("; the port is closed and nothing more was sent"),
              std::string::npos)
        << program.Err();
    EXPECT_TRUE(server.Sim().WaitEvent("closed connection 2", 10));
}

} // namespace
