// A printer that stalls or hangs up: what the user sees, the exit status, which
// rule ended the run (the write time-out, the failed write, never the printer's
// own time-out), and what the printer got. How soon a time-out fires, to the
// millisecond, is tested on a clock the tests move (tests/port) and measured by
// bench/run; here a time-out may come late on a busy machine, never early.
//
// The time-outs: 100 ms per byte plus 200 ms for a wait, counting every byte
// that must reach the printer before the wait can end: those still queued
// ahead in the port and the write's own. So 300 ms for a single byte behind
// nothing (header, tail and checksum bytes on a pty, whose queue the program
// cannot see), 51.4 s for a 512-byte block piece, and nearly seven minutes for
// a byte behind a FIFO's full page. A close waits as long for what is still
// queued. Each wait starts again when the printer takes a byte.
//
// The line's own buffer lets the program run ahead of a stalled printer: about
// 20 KiB on a pty, one page on the FIFO. A stall less than that before the end
// is out of the program's sight on a pty (the bytes sit in the pty's master
// side, which the slave cannot query), so stalls near the end use the FIFO,
// with sizes where what follows the stall point does or does not fill the page.
// A wait behind a full page runs on the test build's clock, ten times as
// fast.
#include "../support/quick_run.h"
#include "../support/sim_download.h"

#include <gtest/gtest.h>

using Offset = long long;

namespace {

constexpr double kPause = 3.0; // between the prelude and the transfer
constexpr size_t kPage = 4096; // what printer-sim's FIFO holds
constexpr size_t kPiece = 512; // a block goes out in writes of this size
// The test build's clock for a wait behind a full page (41 s instead of 410 s):
// no faster, so that the prelude's 5 bytes still get 70 ms to drain on a busy
// machine. The printer then waits longer than its usual 40 s (--timeout 120).
constexpr double kFast = 10;

struct TFaultCase {
    const char *name;
    TLink link;
    size_t size;
    std::vector<std::string> options;
    std::string message; // the last line on stderr
    Offset offset;       // connection 2 bytes the printer took
    std::string stage;
    double clockRate = 1; // of the program's time-outs (the test build's clock when not 1)
};

// The time-outs' wait in seconds for `bytes` still to go, on a clock at `rate`.
double WaitFor(size_t bytes, double rate = 1) {
    return (0.1 * double(bytes) + 0.2) / rate;
}

// The trace of case `i`, when RunCases was given a folder for the traces.
std::string TracePath(const TTempDir &dir, size_t i) {
    return dir / ("trace." + std::to_string(i));
}

std::vector<TOutcome> RunCases(const std::vector<TFaultCase> &cases,
                               const TTempDir *traces = nullptr) {
    return RunAll(cases, [&](const TFaultCase &c) {
        TDownload d{c.link, c.size, c.options, uint32_t(c.size)};
        if (c.clockRate != 1) {
            d.program = FWDOWNLOAD_NOPAUSE;
            d.env = TEnvironment({{"FWD_TEST_WRITE_CLOCK_RATE", std::to_string(c.clockRate)},
                                  {"FWD_TEST_PAUSE_MS", "3000"}});
        }
        if (traces)
            d.env["FWDOWNLOAD_TRACE"] = TracePath(*traces, size_t(&c - cases.data()));
        return RunDownload(d);
    });
}

// The trace's lines after the last write, without their times (a cause
// without its words): what the program did with the port once a write had
// failed or timed out.
std::vector<std::string> AfterTheLastWrite(const std::string &trace) {
    const Bytes bytes = ReadFile(trace);
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t space = line.find(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos)
            continue;
        const std::string call = line.substr(space + 1);
        if (call.rfind("write ", 0) == 0)
            lines.clear();
        else
            lines.push_back(call.rfind("cause: ", 0) == 0 ? "cause" : call);
    }
    return lines;
}

// The words of a message line, without the program's name.
std::string Words(const std::string &line) {
    return line.substr(std::min(line.size(), line.find(": ")));
}

// When the printer stopped taking data: its last byte, or for a stall at the
// start of connection 2 the end of the program's pause.
double StoppedAt(const TOutcome &o) {
    if (o.report.Int("transfer.bytes") == 0)
        return o.report.Number("prelude.last_byte") + kPause;
    return o.report.Number("transfer.last_byte");
}

// The cause line after a write or a close that timed out.
bool CauseIsATimeOut(const TOutcome &o) {
    const std::string cause = LastLine(o.err);
    return cause.find("then nothing more within the time-out") != std::string::npos ||
           cause.find("had not taken the last") != std::string::npos;
}

void ExpectFailedAt(const TFaultCase &c, const TOutcome &o) {
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "") << "no checksum and no Finish after a failure";
    EXPECT_EQ(Words(o.LastError()), Words(c.message)) << o.err;
    EXPECT_EQ(o.simStatus, 1) << o.json;
    EXPECT_NE(o.report.Text("verdict"), "verified") << o.json;
    EXPECT_EQ(o.report.Text("stage"), c.stage) << o.json;
    EXPECT_EQ(o.report.Int("transfer.bytes"), c.offset) << o.json;
}

// Stalls that last: each part of the stream where a single byte waits, behind
// nothing on a pty, behind what the FIFO still holds there. The blocks' pieces
// would wait 51.4 s; a stall there is covered by the brief stall and the
// hang-up below.
TEST(Stall, EndsTheRunAfterTheTimeOutOfAllStillQueuedWithTheMessage) {
    std::vector<TFaultCase> cases = {
        // Exact on a pty: the printer takes no byte of connection 2.
        {"header, pty",
         TLink::Pty,
         3 * kBlock + 100,
         {"--stall", "--stage", "header"},
         "fwdownload: Printer not ready.",
         0,
         "header"},
        // No blocks: the header and the tail's first bytes fill the page, the
        // next tail byte times out behind it.
        {"header, FIFO",
         TLink::Fifo,
         kBlock - 1,
         {"--stall", "--stage", "header", "--timeout", "120"},
         "fwdownload: Printer not ready.",
         0,
         "header",
         kFast},
        {"tail, FIFO",
         TLink::Fifo,
         kBlock + kBlock - 1,
         {"--stall", "--stage", "tail", "--timeout", "120"},
         "fwdownload: Printer not ready.",
         Offset(kHeader + kBlock),
         "tail",
         kFast},
        // The checksum fits in the page: the close finds its 2 bytes never taken.
        {"checksum, FIFO",
         TLink::Fifo,
         2 * kBlock + 7,
         {"--stall", "--stage", "checksum"},
         "fwdownload: Time Out.   Printer not ready.",
         Offset(kHeader + 2 * kBlock + 7),
         "checksum"},
    };
    // How long each waits at least: a byte behind the FIFO's page (less than
    // 4096 bytes when the printer had begun reading it; half of it at least is
    // counted on), or the checksum's 2 bytes.
    const double least[] = {WaitFor(1), WaitFor(kPage / 2 + 1, kFast),
                            WaitFor(kPage / 2 + 1, kFast), WaitFor(2)};
    auto outcomes = RunCases(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TFaultCase &c = cases[i];
        const TOutcome &o = outcomes[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(o.failure, "");
        ExpectFailedAt(c, o);
        EXPECT_EQ(o.report.Text("fault.kind"), "ended_early") << o.json;
        double waited = o.EndedAfter(StoppedAt(o));
        EXPECT_GE(waited, least[i] - 0.05) << "gave up before the time-out";
        // The program's time-out ended it, not the printer's (40 s, or 120 s
        // behind a page): the printer saw the connection end, and the cause
        // says the device took nothing within the time-out.
        EXPECT_EQ(o.report.Text("ended_by"), "failed") << o.json;
        EXPECT_TRUE(CauseIsATimeOut(o)) << o.err;
    }
}

// Brief stalls end before the time-out: the download completes, every byte
// once. A block piece may wait long; a tail byte waits at most 300 ms.
TEST(Stall, BriefStallRecoversWithNoByteLostOrDoubled) {
    struct Case {
        const char *name;
        TLink link;
        size_t size;
        std::vector<std::string> options;
        double stall;
    };
    std::vector<Case> cases = {
        {"blocks, pty",
         TLink::Pty,
         60 * kBlock + 77,
         {"--stall-after", "100000", "--stall-for", "1"},
         1},
        {"blocks, FIFO",
         TLink::Fifo,
         60 * kBlock + 77,
         {"--stall-after", "100000", "--stall-for", "1"},
         1},
        {"tail, FIFO",
         TLink::Fifo,
         kBlock + kBlock - 1,
         {"--stall", "--stage", "tail", "--stall-for", "0.1"},
         0.1},
    };
    auto outcomes = RunAll(cases, [](const Case &c) {
        return RunDownload({c.link, c.size, c.options, uint32_t(c.size)});
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const TOutcome &o = outcomes[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, FinishText(RandomImage(c.size, uint32_t(c.size))));
        EXPECT_EQ(o.simStatus, 0) << o.json;
        EXPECT_EQ(o.report.Text("verdict"), "verified") << o.json;
        EXPECT_EQ(o.report.Int("transfer.bytes"), Offset(kHeader + c.size + 2)) << o.json;
        EXPECT_GE(o.report.Number("transfer_seconds"), c.stall - 0.02) << "the stall happened";
    }
}

// The progress last shown, in percent.
int LastProgress(const std::string &err) {
    size_t at = err.rfind("progress: ");
    return at == std::string::npos ? -1 : std::stoi(err.substr(at + 10));
}

// A printer that hangs up mid-transfer: the write that meets it fails, and the
// program stops there.
TEST(HangUp, MidTransferFailsAndSendsNothingMore) {
    std::vector<TFaultCase> cases = {
        {"blocks, pty",
         TLink::Pty,
         60 * kBlock + 77,
         {"--hangup-after", "100000"},
         "fwdownload: Time Out.   Printer not ready.",
         100000,
         "blocks"},
        {"blocks, FIFO",
         TLink::Fifo,
         60 * kBlock + 77,
         {"--hangup-after", "100000"},
         "fwdownload: Time Out.   Printer not ready.",
         100000,
         "blocks"},
        // The program is at most a page ahead: a tail byte's write fails.
        {"tail, FIFO",
         TLink::Fifo,
         kBlock + kBlock - 1,
         {"--hangup", "--stage", "tail"},
         "fwdownload: Time Out.  Printer not ready.",
         Offset(kHeader + kBlock),
         "tail"},
    };
    auto outcomes = RunCases(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TFaultCase &c = cases[i];
        const TOutcome &o = outcomes[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(o.failure, "");
        ExpectFailedAt(c, o);
        EXPECT_EQ(o.report.Text("ended_by"), "hangup") << o.json;
        // No further sending: the progress stops within the line's buffer
        // (20 KiB at most) of where the printer hung up.
        int hungUpAt = int((c.offset - Offset(kHeader)) * 100 / Offset(c.size));
        EXPECT_LE(LastProgress(o.err), hungUpAt + int((20 * 1024 + kBlock) * 100 / c.size))
            << o.err;
        // A failed write needs no time-out: the cause is the hang-up (an I/O
        // error on a pty), and the run ended well before a piece's time-out.
        EXPECT_FALSE(CauseIsATimeOut(o)) << o.err;
        EXPECT_LT(o.EndedAfter(o.report.Number("transfer.last_byte")), WaitFor(kPiece));
    }
}

// After a failed or timed-out write the port is let go at once: what it still
// holds is discarded, not drained, so the run ends with the write's own
// time-out (a stall) or at once (a hang-up).
TEST(Failure, FailedWriteLetsGoOfThePortAtOnce) {
    std::vector<TFaultCase> cases = {
        {"stall at the header, FIFO",
         TLink::Fifo,
         kBlock - 1,
         {"--stall", "--stage", "header", "--timeout", "120"},
         "fwdownload: Printer not ready.",
         0,
         "header",
         kFast},
        {"hang-up in the blocks, FIFO",
         TLink::Fifo,
         60 * kBlock + 77,
         {"--hangup-after", "100000"},
         "fwdownload: Time Out.   Printer not ready.",
         100000,
         "blocks"},
    };
    TTempDir traces("fwd-let-go");
    auto outcomes = RunCases(cases, &traces);
    // The most each may take: the stall's time-out, and less than half a page's
    // drain after it (at least that much was still queued); a hang-up, less
    // than a piece's time-out. The trace says what the program did.
    const double bound[] = {WaitFor(kPage + 1, kFast) + WaitFor(kPage / 2, kFast), WaitFor(kPiece)};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(outcomes[i].failure, "");
        ExpectFailedAt(cases[i], outcomes[i]);
        // After the failed write: its cause, the purge of what the port held,
        // then the close, which waits for nothing.
        const std::vector<std::string> expected = {"cause", "purge TXABORT TXCLEAR",
                                                   "close: drained"};
        EXPECT_EQ(AfterTheLastWrite(TracePath(traces, i)), expected);
        EXPECT_LT(outcomes[i].EndedAfter(StoppedAt(outcomes[i])), bound[i]);
    }
}

// A pty link the test makes and takes away, with the test build's short pause.
class LinkFaults : public ::testing::Test {
protected:
    TTempDir dir_{"fwd-link-faults"};
};
using PrinterGone = LinkFaults;
using StallAtTheHeader = LinkFaults;

// The device goes away during the pause: the second opening fails, and the
// printer got the prelude and nothing else.
TEST_F(PrinterGone, BetweenTheConnectionsFailsTheSecondOpeningAndSendsNothingMore) {
    std::string image = dir_ / "gone.bin", link = dir_ / "gone.lp";
    WriteFile(image, RandomImage(3 * kBlock, 4));
    TPrinterSim sim(SimArgs({"--link", link, "--events", "--linger", "0"}));
    ASSERT_FALSE(sim.Ready().empty());
    TProcess run({FWDOWNLOAD, image}, DownloadEnv(link));
    ASSERT_TRUE(sim.WaitEvent("closed connection 1", 30)); // the three seconds begin
    fs::remove(link);
    EXPECT_EQ(run.Wait(10), 1);
    EXPECT_EQ(MessageLine(run.Err()), "fwdownload: Open LPT1 fault.");
    EXPECT_EQ(run.Out(), "");
    sim.Stop();
    EXPECT_EQ(sim.Report().IntOr("connections", -1), 1) << sim.Json();
    EXPECT_EQ(sim.Report().IntOr("prelude.bytes", -1), 5) << sim.Json();
    EXPECT_EQ(sim.Report().IntOr("transfer.bytes", -1), 0) << sim.Json();
    ExpectNextDownloadSucceeds(link);
}

// A printer that stops taking data for longer than a write may wait: the
// program gives up with "Printer not ready." and sends nothing after the byte
// that timed out, so when the printer takes data again it gets nothing more.
// (At the header, where a stall is exact on a pty; later on, the line may
// already hold the rest of a short image when the XOFF comes.)
TEST_F(StallAtTheHeader, SendsNothingAfterTheWriteThatTimedOut) {
    Bytes bytes = RandomImage(4 * kBlock + 5119, 6);
    std::string image = dir_ / "stall.bin", link = dir_ / "stall.lp";
    WriteFile(image, bytes);
    TPrinterSim sim(SimArgs({"--link", link, "--linger", "0", "--min-pause", "0", "--expect-image",
                             image, "--stall", "--stage", "header", "--stall-for", "1.2"}));
    ASSERT_FALSE(sim.Ready().empty());
    auto env = DownloadEnv(link);
    env["FWD_TEST_PAUSE_MS"] = kTestPause;
    TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
    EXPECT_EQ(run.Wait(10), 1);
    EXPECT_EQ(MessageLine(run.Err()), "fwdownload-nopause: Printer not ready.");
    EXPECT_EQ(sim.Finish(10), 1);
    TReport report = sim.Report();
    const std::string json = sim.Json();
    EXPECT_EQ(report.Text("fault.kind"), "ended_early") << json;
    EXPECT_EQ(report.IntOr("transfer.bytes", -1), 0) << json;
    ExpectNextDownloadSucceeds(link);
}

} // namespace
