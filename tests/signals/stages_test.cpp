// Signals at each stage of a download (the pause, the header, the blocks, the
// tail), SIGHUP throughout, and an interruption on a cooked pty: each ends with
// its message and status and sends nothing more (the printer's record), and the
// port is free for the next download. Independent cases run side by side.
#include "../support/pty_line.h"
#include "../support/quick_run.h"
#include "../support/wire.h"

#include <atomic>
#include <functional>
#include <sys/file.h>

namespace {

constexpr size_t kBlock = kBlockSize;

class Signals : public ::testing::Test {
protected:
    TTempDir dir_{"fwd-signals"};
};
using HangUpSignals = Signals;

struct TSignalCase {
    const char *stage;
    int signal;
};

// Where the program is stopped: in the pause (the real program, its three
// seconds), once the printer saw the prelude's connection close; or blocked on a
// printer that stalls at the start of the header, the blocks or the tail and
// takes data again 3 s later, once the printer says so. The header's stall
// holds the program's first write, a single byte, from the transfer's opening;
// the blocks' holds a 512-byte piece. The tail runs on a FIFO, whose one-page
// buffer is shorter than the tail: a pty's buffers take up to some 20 KiB, more
// than the whole tail. A byte's write waits 300 ms before it times out: the
// program's write clock runs at a twentieth here, so the signal finds the write
// still waiting however late a loaded machine delivers it. The program must
// have ended before the printer takes data again (and in the pause, before a
// second connection): how soon it ends is measured by bench/run.
TEST_F(Signals, StopTheRunAtEachStageAndNothingMoreIsSent) {
    std::vector<TSignalCase> table;
    for (const char *stage : {"pause", "header", "blocks", "tail"})
        for (int signal : {SIGINT, SIGTERM})
            table.push_back({stage, signal});
    std::vector<std::function<void()>> cases;
    for (const TSignalCase &c : table)
        cases.push_back([this, c] {
            const std::string stage = c.stage, name = stage + "-" + std::to_string(c.signal);
            SCOPED_TRACE("signal " + std::to_string(c.signal) + " at the " + stage);
            const bool pause = stage == "pause";
            // Tail: more blocks than the line buffers, then a tail the program
            // sends byte by byte.
            Bytes bytes = RandomImage(stage == "tail" ? 8 * kBlock + 5119 : 20 * kBlock + 100,
                                      static_cast<std::uint32_t>(c.signal));
            std::string image = dir_ / (name + ".bin"), link = dir_ / (name + ".lp");
            WriteFile(image, bytes);
            std::vector<std::string> options = {stage == "tail" ? "--fifo" : "--link",
                                                link,
                                                "--events",
                                                "--linger",
                                                "0",
                                                "--expect-image",
                                                image};
            if (pause)
                options.insert(options.end(), {"--min-pause", "3"});
            else
                options.insert(options.end(), {"--min-pause", "0", "--stall", "--stage", stage,
                                               "--stall-for", "3"});
            // What the printer says once the program is where the signal must find it. (A
            // stall at the header begins as the prelude's connection closes.)
            const std::string event = pause               ? "closed connection 1"
                                      : stage == "header" ? "opened connection 2"
                                                          : "stall began";
            TPrinterSim sim(SimArgs(options));
            ASSERT_FALSE(sim.Ready().empty());
            auto env = QuickDownloadEnv(link);
            env["FWD_TEST_WRITE_CLOCK_RATE"] = "0.05";
            TProcess run({pause ? FWDOWNLOAD : FWDOWNLOAD_NOPAUSE, image}, env);
            ASSERT_TRUE(sim.WaitEvent(event, 30));
            run.Signal(c.signal);
            int status = run.Wait(10);
            EXPECT_EQ(status, 128 + c.signal) << run.Err();
            // Ended while the printer still stalled (or before the pause was over).
            EXPECT_EQ(sim.Out().find(pause ? "event: opened connection 2" : "event: stall ended"),
                      std::string::npos)
                << sim.Out();
            EXPECT_NE(LastLine(run.Err()).find(std::string("interrupted by ") +
                                               (c.signal == SIGINT ? "SIGINT" : "SIGTERM")),
                      std::string::npos)
                << run.Err();
            EXPECT_EQ(run.Out(), "");
            // The stall ends after 3 s and the sim takes what the line still
            // holds: never more than was sent before the signal. A signal in the
            // pause leaves the sim waiting for a connection that never comes.
            if (pause || sim.Finish(8) < 0)
                sim.Stop();
            TReport report = sim.Report();
            const std::string json = sim.Json();
            EXPECT_NE(report.Text("verdict"), "verified") << json;
            EXPECT_NE(report.Text("fault.kind"), "wrong_byte") << json;
            if (pause || stage == "header") {
                // A stall at the header is exact on a pty: not a byte of it went out.
                EXPECT_EQ(report.IntOr("prelude.bytes", -1), 5) << json;
                EXPECT_EQ(report.IntOr("transfer.bytes", -1), 0) << json;
            } else {
                // What the line held when the signal came is discarded, so the
                // printer may have got less than the program had written: a
                // stream that stops in the image, never its end.
                std::string got = report.Text("stage");
                EXPECT_TRUE(got == "blocks" || got == "tail") << json;
                EXPECT_LT(report.IntOr("image_received", -1), (long long)bytes.size());
            }
            ExpectNextDownloadSucceeds(link);
            fs::remove(image);
        });
    RunAll(
        cases, [](const std::function<void()> &c) { c(); }, 4);
}

// A dropped SSH session must not cut a transfer in half: a SIGHUP every few
// milliseconds from the caption to the end, through the real pause, the header,
// the blocks and the tail of a paced transfer, changes nothing.
TEST_F(HangUpSignals, ThroughoutADownloadAreIgnored) {
    Bytes bytes = RandomImage(40 * kBlock + 4000, 3);
    std::string image = dir_ / "hup.bin", link = dir_ / "hup.lp";
    WriteFile(image, bytes);
    TPrinterSim sim(
        SimArgs({"--link", link, "--linger", "0", "--expect-image", image, "--rate", "300000"}));
    ASSERT_FALSE(sim.Ready().empty());
    TProcess run({FWDOWNLOAD, image}, DownloadEnv(link));
    // From the window's caption on: the handlers are in place by then (before,
    // SIGHUP would end it as it would end any process).
    ASSERT_TRUE(run.WaitFor("Download Software", true, 10));
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread storm([&] {
        while (!done) {
            run.Signal(SIGHUP);
            ++sent;
            std::this_thread::sleep_for(2ms);
        }
    });
    int status = run.Wait(30);
    done = true;
    storm.join();
    EXPECT_GT(sent.load(), 1000);
    EXPECT_EQ(status, 0) << run.Err();
    EXPECT_EQ(run.Out(), FinishText(bytes));
    EXPECT_EQ(sim.Finish(), 0);
    // Verified includes the pause: at least the sim's default three seconds.
    EXPECT_EQ(sim.Report().Text("verdict"), "verified") << sim.Json();
}

// On a cooked pty: an interruption, in the pause or while a write waits on XOFF,
// ends the run there and nothing more reaches the line.
TEST_F(ProgramOnAPty, SignalsStopPromptlyAndSendNothingMore) {
    struct Case {
        int signal, status;
        bool stalled; // stop while a write waits on a printer that sent XOFF
    } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, true}};
    for (const Case &c : cases) {
        TLine line;
        TProcess run({FWDOWNLOAD, Image(20 * 5120)}, DownloadEnv(line.Path()));
        ASSERT_TRUE(line.WaitFor(5, 5));
        if (c.stalled) {
            // Stop the transfer with XOFF once its first piece of a block is on the line: the
            // image is larger than what the line buffers, so the program's write waits.
            line.Hold(true);
            const size_t firstPiece = 5 + wire::kHeaderSize + 512;
            for (auto end = Clock::now() + std::chrono::seconds(20);
                 line.Received().size() + line.Queued() < firstPiece && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            line.Pty().Xoff();
            line.Hold(false);
            ASSERT_TRUE(line.WaitFor(firstPiece)) << "the transfer had started";
        }
        run.Signal(c.signal);
        // Stopped where the signal found it: in the three seconds' pause, or in
        // a write that would wait 51 s for its piece.
        EXPECT_EQ(run.Wait(5), c.status) << run.Err();
        EXPECT_NE(run.Err().find("interrupted by"), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
        // All it sent is on this side; nothing the line held comes once it may flow again.
        const size_t sent = line.Drained();
        if (c.stalled)
            EXPECT_LT(sent, 5u + wire::kHeaderSize + 20 * 5120) << "the transfer had not ended";
        else
            EXPECT_EQ(sent, 5u) << "the prelude and nothing after the pause";
        line.Pty().Xon();
        EXPECT_EQ(line.SentAfter(sent).size(), 0u) << "nothing after the signal";
    }
}

} // namespace
