// The terminal front-end's text over a console that a test controls: its
// width, whether it obeys escape sequences, and whether it takes output now;
// and over real descriptors: a log file gets plain lines, a terminal one line.
#include <vcl.h>

#include <platform/console.h>
#include <platform/interrupt.h>
#include <platform/terminal.h>

#include "../support/pty.h"
#include "../support/recording_frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <functional>
#include <memory>

namespace {

struct TFakeConsole : Platform::TConsole {
    struct TState {
        std::string out, err;
        int columns = 80;
        bool terminal = true, escapes = true;
        bool stopped = false;            // output stopped: TryWrite takes nothing
        std::string failure;             // the output stream's write error: it takes nothing
        std::vector<std::string> waited; // what Write had to wait to write
    };
    std::shared_ptr<TState> state = std::make_shared<TState>();

    void Write(TStream Stream, const std::string &Text) override {
        if (Stream == Output && !state->failure.empty())
            return;
        if (state->stopped)
            state->waited.push_back(Text);
        (Stream == Output ? state->out : state->err) += Text;
    }
    size_t TryWrite(TStream Stream, const std::string &Text) override {
        if (state->stopped)
            return 0;
        (Stream == Output ? state->out : state->err) += Text;
        return Text.size();
    }
    std::string WriteFailure(TStream Stream) const override {
        return Stream == Output ? state->failure : "";
    }
    bool ErrorIsTerminal() const override { return state->terminal; }
    int Columns() const override { return state->columns; }
    bool UnderstandsEscapes() const override { return state->escapes; }
};

// A window with a gauge of 1000 steps, shown on a terminal front-end.
struct TRun {
    TFakeConsole::TState *console;
    std::unique_ptr<Platform::TFrontEnd> screen;
    TForm form{nullptr};
    TCGauge *gauge;

    explicit TRun(std::function<void(TFakeConsole::TState &)> setUp = {}) {
        Platform::SetFrontEnd(std::make_unique<TRecordingFrontEnd>()); // the gauge's own redraws
        auto fake = std::make_unique<TFakeConsole>();
        console = fake->state.get();
        keep = fake->state;
        if (setUp)
            setUp(*console);
        screen = Platform::CreateTerminalFrontEnd(std::move(fake));
        form.ReadDescription(
            "object F: TForm\n  Caption = 'Download'\n  object G: TCGauge\n  end\nend");
        gauge = dynamic_cast<TCGauge *>(form.FindComponent("G"));
        form.Visible = true;
        gauge->MaxValue = 1000;
        screen->ShowForm(form);
    }
    ~TRun() { Platform::SetFrontEnd(nullptr); }
    void To(int progress) {
        gauge->Progress = progress;
        screen->GaugeChanged(*gauge);
    }
    std::shared_ptr<TFakeConsole::TState> keep;
};

TEST(ProgressLine, FitsEveryWidthDownToTheBarePercentage) {
    Platform::TProgress unknown{42, 0, 0}, known{42, 1.5e6, 65}, full{100, 2500, 0};
    struct Case {
        int columns;
        Platform::TProgress progress;
        const char *line;
    } cases[] = {
        {1, known, ""},
        {2, full, ""}, // "1" of 100 would mislead
        {3, known, "42"},
        {4, known, "42%"},
        {4, full, "100"},
        {5, full, "100%"},
        {20, known, "42%  1.5 MB/s"},
        {20, unknown, "42%  --  --:-- left"},
        {28, known, "42%  1.5 MB/s  1:05 left"},
        {28, full, "100%  2.5 kB/s  0:00 left"},
        {39, known, "[####------]  42%  1.5 MB/s  1:05 left"},
        {80, unknown, "[################------------------------]  42%  --  --:-- left"},
        {200, full, "[########################################] 100%  2.5 kB/s  0:00 left"},
    };
    for (const Case &c : cases) {
        std::string line = Platform::ProgressLine(c.progress, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        EXPECT_LT(int(line.size()), std::max(c.columns, 1)) << c.columns << " columns";
    }
}

// What a terminal row shows after `text`: carriage returns go back to its
// start, ESC [ K clears to its end; `widest` is the furthest column written.
std::string Row(const std::string &text, size_t *widest = nullptr) {
    std::string row;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            row.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && text.compare(i, 3, "\x1b[K") == 0) {
            row.resize(column);
            i += 2;
        } else {
            if (column >= row.size())
                row.resize(column + 1, ' ');
            row[column++] = c;
            if (widest)
                *widest = std::max(*widest, column);
        }
    }
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(TerminalFrontEnd, EachRedrawFitsTheWidthOfTheMomentAndLeavesOnlyItself) {
    for (bool escapes : {true, false}) {
        SCOPED_TRACE(escapes ? "escape sequences" : "dumb terminal");
        TRun run([&](TFakeConsole::TState &c) { c.escapes = escapes; });
        run.To(500);
        // Resizes mid-transfer, wider and narrower, down to one column.
        int progress = 500;
        for (int columns : {20, 200, 4, 28, 1, 80, 5}) {
            SCOPED_TRACE(std::to_string(columns) + " columns");
            run.console->columns = columns;
            size_t from = run.console->err.size();
            run.To(progress += 50);
            std::string redraw = run.console->err.substr(from);
            size_t widest = 0;
            Row(redraw, &widest);
            EXPECT_LT(widest, size_t(columns)) << redraw;
            // What the row holds within the new width (beyond it, the terminal has cut
            // or folded the row its own way).
            std::string row = Row(run.console->err).substr(0, static_cast<size_t>(columns - 1));
            EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1),
                      Row("\r" + redraw.substr(redraw.rfind('\r') + 1)))
                << "what an earlier, longer redraw left is cleared";
            EXPECT_EQ(redraw.find('\n'), std::string::npos);
        }
        EXPECT_EQ(run.console->err.find('\x1b') == std::string::npos, !escapes);
    }
}

// However narrow the terminal, the progress line ends with the last percentage readable:
// redraws too narrow for it leave it whole on the line's end.
TEST(TerminalFrontEnd, TheLastPercentageIsReadableAtAnyWidth) {
    for (bool escapes : {true, false})
        for (int columns : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE(std::to_string(columns) + " columns" + (escapes ? "" : ", dumb"));
            TRun run([&](TFakeConsole::TState &c) {
                c.escapes = escapes;
                c.columns = columns;
            });
            run.To(1000);
            run.screen->ShowMessage("Checksum: 1A2B", "t");
            const std::string &err = run.console->err;
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back(), '\n');
            EXPECT_EQ(Row(err.substr(0, err.size() - 1)), "100%") << err;
        }
}

TEST(TerminalFrontEnd, StoppedOutputHoldsNoProgressAndTheFinalLinesFollowOnceItResumes) {
    // On a terminal, redraws that cannot be written are dropped; the last one
    // is drawn when the line ends, before the checksum.
    TRun screen;
    screen.To(300);
    screen.console->stopped = true;
    std::string before = screen.console->err;
    for (int p = 310; p <= 1000; p += 10)
        screen.To(p);
    EXPECT_EQ(screen.console->err, before) << "nothing waited for the terminal";
    EXPECT_TRUE(screen.console->waited.empty());
    screen.screen->ShowMessage("Checksum: 1A2B", "t");
    EXPECT_EQ(screen.console->out, "Checksum: 1A2B\n");
    EXPECT_EQ(Row(screen.console->err.substr(0, screen.console->err.size() - 1)).substr(0, 6),
              "[#####");
    EXPECT_NE(screen.console->err.find("100%"), std::string::npos);
    EXPECT_EQ(screen.console->err.back(), '\n');

    // In a log, the title and every ten-point line are kept, in order.
    TRun log([](TFakeConsole::TState &c) {
        c.terminal = false;
        c.stopped = true;
    });
    for (int p = 1; p <= 1000; ++p)
        if (p % 10 == 0)
            log.To(p);
    EXPECT_EQ(log.console->err, "");
    log.console->stopped = false;
    log.To(1000);
    log.screen->ShowError("Timeout.", "fwdownload");
    std::string expected = "Download\n";
    for (int p = 0; p <= 100; p += 10)
        expected += "progress: " + std::to_string(p) + "%\n";
    EXPECT_EQ(log.console->err, expected + "fwdownload: Timeout.\n");
}

// The POSIX console on a stream nobody takes output from: a pipe and a
// socket nobody reads, a terminal whose output is stopped.
TEST(PosixConsole, AStreamThatTakesNothingHoldsNeitherProgressNorAnInterruption) {
    using namespace std::chrono;
    for (const char *kind : {"pipe", "socket", "stopped terminal"}) {
        SCOPED_TRACE(kind);
        TPty pty;
        int ends[2] = {-1, -1};
        if (std::string(kind) == "pipe") {
            ASSERT_EQ(pipe(ends), 0);
            std::swap(ends[0], ends[1]); // ends[0] is the program's side
        } else if (std::string(kind) == "socket") {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        } else {
            ends[0] = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_EQ(tcflow(ends[0], TCOOFF), 0);
        }
        int flags = fcntl(ends[0], F_GETFL);
        {
            auto console = Platform::OpenConsole(ends[0], ends[0]);
            std::string chunk(4096, 'x');
            auto start = steady_clock::now();
            while (console->TryWrite(Platform::TConsole::Error, chunk) == chunk.size())
                ASSERT_LT(steady_clock::now() - start, 5s) << "the stream never filled";

            // A line that must appear waits for room, but not past an interruption.
            std::atomic<bool> written{false};
            std::thread writer([&] {
                console->Write(Platform::TConsole::Output, "Finish\n");
                written = true;
            });
            // That it waits can only be watched for a while: 200 ms.
            for (auto end = steady_clock::now() + 200ms; !written && steady_clock::now() < end;)
                std::this_thread::sleep_for(5ms);
            EXPECT_FALSE(written) << "the line did not wait for room";
            Platform::Interrupt(SIGTERM);
            writer.join(); // the interruption ends the wait
            Platform::ResetInterrupt();
        }
        EXPECT_EQ(fcntl(ends[0], F_GETFL), flags) << "the given descriptor keeps its flags";
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
    }
}

// A notice (a held Ctrl-Z, a lost display) ends the progress line and waits
// for nothing: while the terminal's output is stopped it is kept for later.
TEST(TerminalFrontEnd, ANoticeEndsTheProgressLineAndNeverWaits) {
    TRun run;
    run.To(300);
    run.screen->ShowNotice("the display was lost; the run goes on here", "fwdownload");
    run.To(400);
    std::string err = run.console->err;
    size_t notice = err.find("\nfwdownload: the display was lost; the run goes on here\n");
    ASSERT_NE(notice, std::string::npos) << err;
    EXPECT_NE(err.find("30%"), std::string::npos);
    EXPECT_NE(err.find("40%", notice), std::string::npos) << "the progress line goes on below";

    run.console->stopped = true;
    run.screen->ShowNotice("later", "fwdownload");
    EXPECT_TRUE(run.console->waited.empty());
    run.console->stopped = false;
    run.To(500);
    EXPECT_NE(run.console->err.find("fwdownload: later\n"), std::string::npos) << run.console->err;
}

// A message the output stream did not take is named, with the reason, once
// per message; the others are not.
TEST(TerminalFrontEnd, MessagesTheOutputDidNotTakeAreNamedWithTheReason) {
    TRun run;
    run.screen->ShowMessage("Checksum: 1234", "fwdownload");
    EXPECT_EQ(run.screen->LostOutput(), "");
    run.console->failure = "No space left on device";
    run.screen->ShowMessage("Finish", "fwdownload");
    EXPECT_EQ(run.screen->LostOutput(), "\"Finish\" (No space left on device)");
    run.screen->ShowMessage("A\nB", "fwdownload");
    EXPECT_EQ(run.screen->LostOutput(), "\"Finish\" (No space left on device); \"A\\x0AB\" (No "
                                        "space left on device)");
}

// The terminal front-end, with its stderr a file (a log) or a terminal.
TEST(TerminalFrontEnd, LogsGetPlainLinesTerminalsOneLineRedrawn) {
    Platform::SetFrontEnd(std::make_unique<TRecordingFrontEnd>()); // the gauge's own redraws
    auto run = [](int err) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        auto screen = Platform::CreateTerminalFrontEnd(Platform::OpenConsole(out[1], err));
        TForm form(nullptr);
        form.ReadDescription(
            "object F: TForm\n  Caption = 'Download'\n  object G: TCGauge\n  end\nend");
        auto *gauge = dynamic_cast<TCGauge *>(form.FindComponent("G"));
        form.Visible = true;
        gauge->MaxValue = 1000;
        screen->ShowForm(form);
        for (int p = 1; p <= 1000; ++p) {
            gauge->Progress = p;
            if (p % 10 == 0)
                screen->GaugeChanged(*gauge);
        }
        screen->ShowMessage("Checksum: 1A2B", "t");
        // Control characters shown, not obeyed; a cause on a line of its own.
        screen->ShowError("Cannot open file a\x01"
                          "b\x1b[2J.\nthe cause",
                          "fwdownload");
        close(out[1]);
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        close(out[0]);
        return std::string(buf, n > 0 ? size_t(n) : 0);
    };

    FILE *log = tmpfile();
    EXPECT_EQ(run(fileno(log)), "Checksum: 1A2B\n");
    std::string text(4096, '\0');
    text.resize(
        static_cast<size_t>(std::max<ssize_t>(0, pread(fileno(log), text.data(), text.size(), 0))));
    fclose(log);
    std::string expected = "Download\n";
    for (int p = 0; p <= 100; p += 10)
        expected += "progress: " + std::to_string(p) + "%\n";
    expected += "fwdownload: Cannot open file a\\x01b\\x1B[2J.\nfwdownload: the cause\n";
    EXPECT_EQ(text, expected);

    TPty pty;
    int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    setenv("TERM", "xterm", 1);
    run(slave);
    auto bytes = pty.Read(1 << 20, 200);
    std::string shown(bytes.begin(), bytes.end());
    close(slave);
    EXPECT_NE(shown.find("\r\x1b[K[########################################] 100%"),
              std::string::npos);
    EXPECT_EQ(shown.find("progress:"), std::string::npos);
    EXPECT_NE(shown.find("fwdownload: Cannot open file"), std::string::npos);
    Platform::SetFrontEnd(nullptr);
}

} // namespace
