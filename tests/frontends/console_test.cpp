// The real program with its stdout and stderr on a terminal (a pty the test
// holds), against the simulated printer: a terminal whose output is stopped,
// and a narrow one that is resized mid-transfer.
#include "../support/sim_download.h"
#include "../support/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

namespace {

// Collects what the program writes to the terminal, as the terminal's user
// would see it arrive.
class TScreen {
public:
    explicit TScreen(int columns) {
        SetColumns(columns);
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p = {pty_.master, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                char buf[4096];
                ssize_t n = read(pty_.master, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    text_.append(buf, size_t(n));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // no writer yet
                }
            }
        });
    }
    ~TScreen() {
        stop_ = true;
        reader_.join();
    }
    void SetColumns(int columns) {
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(pty_.master, TIOCSWINSZ, &size);
    }
    // ^S and ^Q as the user types them: the terminal's output stops and resumes.
    void Stop() { pty_.Xoff(); }
    void Resume() { pty_.Xon(); }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Waits until `what` has appeared on the screen.
    bool WaitFor(const std::string &what, double seconds = 10) {
        for (auto end = Clock::now() + std::chrono::duration<double>(seconds);
             Clock::now() < end;) {
            if (Text().find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    const std::string &Device() const { return pty_.slave; }

private:
    TPty pty_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The program with stdout and stderr on the screen's terminal.
std::unique_ptr<TProcess> StartOnTerminal(const TScreen &screen, const std::string &device,
                                          const std::string &image, const char *term) {
    return std::make_unique<TProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$TTY\" 2>&1", FWDOWNLOAD,
                                 image},
        std::map<std::string, const char *>{{"DOSDEV_LPT1", device.c_str()},
                                            {"FWDOWNLOAD_FRONTEND", "terminal"},
                                            {"TTY", screen.Device().c_str()},
                                            {"TERM", term}});
}

// The redraws in a terminal's text from `from` on, each where its carriage return is: from the
// CR to the next CR or LF, without its ESC [ K. One still being written is left out.
std::vector<std::pair<size_t, std::string>> Redraws(const std::string &text, size_t from = 0) {
    std::vector<std::pair<size_t, std::string>> redraws;
    for (size_t at = text.find('\r', from); at != std::string::npos; at = text.find('\r', at + 1)) {
        size_t end = text.find_first_of("\r\n", at + 1);
        if (end == std::string::npos)
            break;
        std::string redraw = text.substr(at + 1, end - at - 1);
        if (redraw.rfind("\x1b[K", 0) == 0)
            redraw.erase(0, 3);
        if (!redraw.empty()) // not the CR of a CRLF
            redraws.emplace_back(at, redraw);
    }
    return redraws;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With the terminal's output stopped from the start, the download goes on and
// is verified; then the final lines wait for the terminal. Resumed, they
// appear; a signal instead ends the run at once, whether it comes while the
// lines wait or mid-transfer.
TEST(StoppedTerminal, NeverHoldsTheDownloadAndASignalStillEndsTheRunAtOnce) {
    enum TEnd { Resume, SignalWhileFinalLinesWait, SignalMidTransfer };
    auto run = [](TEnd end) {
        TTempDir dir;
        std::string image = dir / "image.bin";
        Bytes bytes = RandomImage(60 * kBlock + 77, 9);
        WriteFile(image, bytes);
        std::vector<std::string> options = {"--expect-image", image};
        if (end == SignalMidTransfer)
            options.insert(options.end(), {"--events", "--stall-after", "40000"});
        TPrinter printer(dir, TLink::Pty, options);
        TScreen screen(80);
        screen.Stop();
        auto program = StartOnTerminal(screen, printer.Device(), image, "xterm");
        if (end == SignalMidTransfer) {
            // Past the pause, into the blocks, where the printer stops taking data.
            ASSERT_TRUE(printer.Sim().WaitEvent("stall began", 30));
            EXPECT_EQ(program->Wait(0), -1);
            // Not held by the stopped terminal, which would hold it for good.
            program->Signal(SIGTERM);
            EXPECT_EQ(program->Wait(5), 143);
            return;
        }
        printer.Finish(30); // the whole stream went out while the terminal was stopped
        EXPECT_EQ(printer.Report().Text("verdict"), "verified") << printer.Json();
        EXPECT_EQ(program->Wait(0.3), -1) << "the final lines wait for the terminal";
        if (end == Resume) {
            screen.Resume();
            EXPECT_EQ(program->Wait(5), 0);
            EXPECT_TRUE(screen.WaitFor("Finish")) << screen.Text();
            std::string text = screen.Text();
            EXPECT_NE(text.find("Download Software V1.0"), std::string::npos) << text;
            EXPECT_NE(text.find("100%"), std::string::npos) << text;
            std::string checksum = FinishText(bytes); // "Checksum: ...\nFinish\n", in the
            EXPECT_NE(text.find(checksum.substr(0, 14)), std::string::npos) << text; // pty's CRLF
            EXPECT_NE(text.find("Finish"), std::string::npos) << text;
        } else {
            program->Signal(SIGTERM); // not held by the lines that wait for the terminal
            EXPECT_EQ(program->Wait(5), 143);
        }
    };
    std::vector<TEnd> ends = {Resume, SignalWhileFinalLinesWait, SignalMidTransfer};
    RunAll(ends, run);
}

// Every redraw on a 20-column terminal fits it, and after a resize to 9
// columns mid-transfer, fits that; a dumb terminal gets no escape sequence.
TEST(NarrowTerminal, EveryRedrawFitsTheWidthAndAResizeIsFollowed) {
    auto run = [](const char *term) {
        SCOPED_TRACE(std::string("TERM=") + term);
        TTempDir dir;
        std::string image = dir / "image.bin";
        WriteFile(image, RandomImage(50 * kBlock, 3)); // 2.5 s at the printer's rate
        TPrinter printer(dir, TLink::Pty, {"--expect-image", image, "--rate", "100000"});
        TScreen screen(20);
        auto program = StartOnTerminal(screen, printer.Device(), image, term);
        // Into the transfer: a redraw shows the rate.
        auto start = Clock::now();
        while (screen.Text().find("B/s") == std::string::npos && SecondsSince(start) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The resize is followed from the first redraw that fits 9 columns; what was drawn at
        // 20 before the program saw it may still arrive first. No redraw at 20 columns is that
        // short: it has room for the rate.
        const size_t before = screen.Text().size();
        screen.SetColumns(9);
        size_t resized = std::string::npos;
        for (start = Clock::now(); resized == std::string::npos && SecondsSince(start) < 20;) {
            for (const auto &[at, redraw] : Redraws(screen.Text(), before))
                if (redraw.size() < 9) {
                    resized = at;
                    break;
                }
            if (resized == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(resized, std::string::npos) << "no redraw fits 9 columns: " << screen.Text();
        EXPECT_EQ(program->Wait(30), 0) << screen.Text();
        printer.Finish();
        EXPECT_EQ(printer.Report().Text("verdict"), "verified") << printer.Json();
        EXPECT_TRUE(screen.WaitFor("Finish")) << screen.Text();
        std::string text = screen.Text();

        int narrow = 0;
        for (const auto &[at, redraw] : Redraws(text)) {
            int columns = at >= resized ? 9 : 20;
            narrow += columns == 9;
            EXPECT_LT(int(redraw.size()), columns) << '"' << redraw << '"';
        }
        EXPECT_GT(narrow, 0) << "redraws after the resize";
        bool dumb = std::string(term) != "xterm"; // TERM=dumb, or empty
        EXPECT_EQ(text.find('\x1b') == std::string::npos, dumb) << text;
    };
    RunAll(std::vector<const char *>{"xterm", "dumb", ""}, run);
}

} // namespace
