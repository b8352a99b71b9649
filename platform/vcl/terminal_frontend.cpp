// The terminal front-end: messages on stdout, progress and errors on stderr.
//
// On a terminal the gauge is one line redrawn in place, with a bar, the
// percentage, the rate and the time left. Elsewhere (logs, pipes) it is a plain
// line at 0 % and at each further 10 points.
#include <platform/terminal.h>

#include <CGauges.h>
#include <platform/interrupt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
    return text;
}

std::string Duration(double seconds) {
    long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

class TTerminalFrontEnd : public TFrontEnd {
public:
    explicit TTerminalFrontEnd(std::unique_ptr<TConsole> console)
        : console_(std::move(console)), errIsTerminal_(console_->ErrorIsTerminal()),
          escapes_(console_->UnderstandsEscapes()) {}

    void ShowForm(TForm &Form) noexcept override {
        Later(Printable(Form.Caption) + "\n");
        for (int i = 0; i < Form.ComponentCount(); ++i)
            if (auto *gauge = dynamic_cast<TCGauge *>(Form.Components(i));
                gauge && gauge->Showing())
                GaugeChanged(*gauge);
    }

    void HideForm(TForm &) noexcept override { EndLine(); }

    // Progress never waits for the terminal: a line it cannot take now waits
    // in memory, and a redraw it cannot take is dropped for the next one.
    void GaugeChanged(TCGauge &Gauge) noexcept override {
        if (int signal = TakeHeldSuspension())
            ShowNotice(HeldSuspensionText(signal), Application ? Application->Title : "");
        int percent = Gauge.PercentDone;
        if (!errIsTerminal_) {
            if (lastPlain_ < 0 || percent >= lastPlain_ + 10 || percent < lastPlain_) {
                lastPlain_ = percent - percent % 10;
                Later("progress: " + std::to_string(lastPlain_) + "%\n");
            }
            return;
        }
        int columns = console_->Columns();
        if (columns <= 0)
            columns = 80;
        std::string line = ProgressLine(Measure(Gauge), columns);
        // Too narrow a row for the percentage and its sign: the line's end writes it whole.
        const std::string whole = std::to_string(percent) + "%";
        unfit_ = line.find(whole) == std::string::npos ? whole : "";
        // A dumb terminal gets blanks over what the last redraw left beyond this
        // one; after a resize, over the whole row, whatever the terminal made of it.
        if (columns != columns_)
            shown_ = size_t(columns);
        columns_ = columns;
        size_t blanks = 0;
        if (!escapes_)
            blanks = std::min(shown_, size_t(columns - 1)) - std::min(shown_, line.size());
        std::string redraw = (escapes_ ? "\r\x1b[K" : "\r") + line + std::string(blanks, ' ');
        lineOpen_ = true;
        Flush();
        if (pending_.empty() && console_->TryWrite(TConsole::Error, redraw) == redraw.size()) {
            unshown_.clear();
            shown_ = line.size();
        } else {
            unshown_ = redraw; // drawn when the line ends, unless a later redraw gets through
            shown_ = std::max(shown_, line.size() + blanks);
        }
    }

    void ShowMessage(const AnsiString &Text, const AnsiString &) noexcept override {
        EndLine();
        console_->Write(TConsole::Output, MessageLine(Text));
        std::string why = console_->WriteFailure(TConsole::Output);
        if (!why.empty())
            lost_ += (lost_.empty() ? "\"" : "; \"") + Printable(Text) + "\" (" + why + ")";
    }

    // Ends the progress line, and waits for nothing.
    void ShowNotice(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        Later((lineOpen_ ? "\n" : "") + ErrorLine(Text, Caption));
        lineOpen_ = false;
        unshown_.clear();
        unfit_.clear();
        shown_ = 0;
    }

    AnsiString LostOutput() const noexcept override { return lost_; }

    void ShowError(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        EndLine();
        console_->Write(TConsole::Error, ErrorLine(Text, Caption));
    }

    void RunLoop(TApplication &) noexcept override { EndLine(); } // no window to keep open

private:
    // Text for the error stream that must appear, but need not now.
    void Later(const std::string &text) {
        pending_ += text;
        Flush();
    }

    void Flush() {
        if (!pending_.empty())
            pending_.erase(0, console_->TryWrite(TConsole::Error, pending_));
    }

    // What progress still owes the error stream, then the end of the
    // progress line; these wait for the terminal (until an interruption).
    void EndLine() {
        std::string rest = pending_ + unshown_;
        if (lineOpen_ && !unfit_.empty()) // the last state, readable though the row is narrow
            rest += (escapes_ ? "\r\x1b[K" : "\r") + unfit_;
        if (lineOpen_)
            rest += "\n";
        unfit_.clear();
        pending_.clear();
        unshown_.clear();
        lineOpen_ = false;
        shown_ = 0;
        if (!rest.empty())
            console_->Write(TConsole::Error, rest);
    }

    // The rate since the first byte confirmed in this range, and the time left at it.
    TProgress Measure(const TCGauge &gauge) {
        TProgress progress;
        progress.Percent = gauge.PercentDone;
        int done = gauge.Progress - gauge.MinValue, total = gauge.MaxValue - gauge.MinValue;
        auto now = Clock::now();
        if (progress.Percent == 0 || done < firstDone_)
            firstDone_ = -1; // a new range, or the start: measure afresh
        if (firstDone_ < 0 && progress.Percent > 0) {
            firstDone_ = done;
            firstTime_ = now;
        }
        double seconds = std::chrono::duration<double>(now - firstTime_).count();
        if (firstDone_ >= 0 && done > firstDone_ && seconds > 0) {
            progress.BytesPerSecond = (done - firstDone_) / seconds;
            progress.SecondsLeft = (total - done) / progress.BytesPerSecond;
        }
        return progress;
    }

    std::unique_ptr<TConsole> console_;
    bool errIsTerminal_, escapes_;
    std::string pending_; // the title and log lines the error stream has not taken yet
    std::string unshown_; // the last redraw, when the terminal did not take it
    size_t shown_ = 0;    // the columns the progress line may cover now
    std::string unfit_;   // the last percentage, when its redraw could not show it whole
    int columns_ = 0;     // the width at the last redraw
    bool lineOpen_ = false;
    int lastPlain_ = -1;
    std::string lost_; // the messages the output stream did not take, and why
    int firstDone_ = -1;
    Clock::time_point firstTime_;
};

} // namespace

std::string ProgressLine(const TProgress &Progress, int Columns) {
    int room = Columns - 1; // writing into the last column wraps on some terminals
    std::string speed = "--", left = "--:--";
    if (Progress.BytesPerSecond > 0) {
        speed = Rate(Progress.BytesPerSecond);
        left = Duration(Progress.SecondsLeft);
    }
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", Progress.Percent);
    std::string tail = std::string(" ") + percent + "  " + speed + "  " + left + " left";
    int width = std::min(40, room - 2 - static_cast<int>(tail.size()));
    if (width >= 10) {
        int filled = width * Progress.Percent / 100;
        // 0 <= filled <= width: the percentage is 0 to 100.
        return "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '-') + "]" + tail;
    }
    std::string bare = std::to_string(Progress.Percent);
    for (const std::string &shorter :
         {bare + "%  " + speed + "  " + left + " left", bare + "%  " + speed, bare + "%", bare})
        if (static_cast<int>(shorter.size()) <= room)
            return shorter;
    return "";
}

std::string MessageLine(const std::string &Text) {
    return Printable(Text) + "\n";
}

std::string ErrorLine(const std::string &Text, const std::string &Caption) {
    // A cause follows the message on a line of its own, each line under the
    // program's name.
    std::string lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Text.find('\n', start);
        lines += Printable(Caption) + ": " + Printable(Text.substr(start, end - start)) + "\n";
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

std::string Printable(const std::string &text) {
    std::string shown;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

int EndingStatus(int Status, const std::string &Program) {
    std::string lost = FrontEnd().LostOutput();
    if (Status != 0 || lost.empty())
        return Status;
    // On the standard error whatever the front-end: a window would make it a box.
    StandardConsole()->Write(
        TConsole::Error,
        ErrorLine("the download completed, but its output could not be written: " + lost, Program));
    return 1;
}

std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd(std::unique_ptr<TConsole> Console) {
    return std::make_unique<TTerminalFrontEnd>(std::move(Console));
}

std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd() {
    return CreateTerminalFrontEnd(StandardConsole());
}

} // namespace Platform
