// The terminal front-end: messages on stdout, progress and errors on stderr.
//
// On a terminal the gauge is one line redrawn in place, with a bar, the
// percentage, the rate and the time left. Elsewhere (logs, pipes) it is a plain
// line at 0 % and at each further 10 points.
#include <platform/console.h>
#include <platform/terminal.h>

#include <CGauges.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// From 1e6 bytes a second upward the rate is in MB/s, below it in kB/s, one decimal either way;
// e.g. 2500 gives "2.5 kB/s".
std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
    return text;
}

// Rounded to whole seconds, with hours only from 3600 up: 3725.4 gives "1:02:05", 59.6 gives
// "1:00".
std::string Duration(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

class TTerminalFrontEnd : public TFrontEnd {
public:
    // Whether stderr is a terminal is read once here and decides between the redrawn line and
    // plain lines for the whole run.
    explicit TTerminalFrontEnd(std::unique_ptr<TConsole> console)
        : console_(std::move(console)), errIsTerminal_(console_->ErrorIsTerminal()) {}

    // Each gauge already showing is drawn at once, so progress appears before its first change.
    void ShowForm(TForm &Form) override {
        console_->Write(TConsole::Error, Printable(Form.Caption) + "\n");
        for (int i = 0; i < Form.ComponentCount(); ++i)
            if (auto *gauge = dynamic_cast<TCGauge *>(Form.Components(i));
                gauge && gauge->Showing())
                GaugeChanged(*gauge);
    }

    void HideForm(TForm &) override { EndLine(); }

    void GaugeChanged(TCGauge &Gauge) override {
        int percent = Gauge.PercentDone;
        // A plain line is written on the first call, when the percentage reaches ten points past
        // the last step shown, or when it goes back. The step is rounded down to a multiple of 10:
        // 0, then 23 prints 20, 29 nothing, 30 prints 30.
        if (!errIsTerminal_) {
            if (lastPlain_ < 0 || percent >= lastPlain_ + 10 || percent < lastPlain_) {
                lastPlain_ = percent - percent % 10;
                console_->Write(TConsole::Error, "progress: " + std::to_string(lastPlain_) + "%\n");
            }
            return;
        }
        int columns = console_->Columns();
        // "\r" returns to the line's start and ESC[K clears what a longer earlier line left. 80
        // columns are assumed when the console reports none.
        std::string line = "\r" + ProgressLine(Measure(Gauge), columns > 0 ? columns : 80);
        console_->Write(TConsole::Error, line.append("\x1b[K"));
        // Marks that a line end is owed before any other text.
        lineOpen_ = true;
    }

    void ShowMessage(const AnsiString &Text, const AnsiString &) override {
        EndLine();
        console_->Write(TConsole::Output, MessageLine(Text));
    }

    void ShowError(const AnsiString &Text, const AnsiString &Caption) override {
        EndLine();
        console_->Write(TConsole::Error, ErrorLine(Text, Caption));
    }

    void RunLoop(TApplication &) override { EndLine(); } // no window to keep open

private:
    // Closes an open gauge line first, so a message never lands on the end of the bar.
    void EndLine() {
        if (lineOpen_)
            console_->Write(TConsole::Error, "\n");
        lineOpen_ = false;
    }

    // The rate since the first byte confirmed in this range, and the time left at it.
    TProgress Measure(const TCGauge &gauge) {
        TProgress progress;
        progress.Percent = gauge.PercentDone;
        int done = gauge.Progress - gauge.MinValue, total = gauge.MaxValue - gauge.MinValue;
        auto now = Clock::now();
        // A percentage of 0, or fewer bytes done than at the first sample, means a new range, so
        // the measurement restarts. Time before the first nonzero percentage, such as the pause,
        // is not counted.
        if (progress.Percent == 0 || done < firstDone_)
            firstDone_ = -1; // a new range, or the start: measure afresh
        if (firstDone_ < 0 && progress.Percent > 0) {
            firstDone_ = done;
            firstTime_ = now;
        }
        double seconds = std::chrono::duration<double>(now - firstTime_).count();
        // Nothing is set until bytes pass the first sample. E.g. first at 5120, now 15360 after 2
        // s: 5120 B/s, and with 51200 in total, 7 s left.
        if (firstDone_ >= 0 && done > firstDone_ && seconds > 0) {
            progress.BytesPerSecond = (done - firstDone_) / seconds;
            progress.SecondsLeft = (total - done) / progress.BytesPerSecond;
        }
        return progress;
    }

    std::unique_ptr<TConsole> console_;
    bool errIsTerminal_;
    bool lineOpen_ = false;
    int lastPlain_ = -1;
    int firstDone_ = -1;
    Clock::time_point firstTime_;
};

} // namespace

std::string ProgressLine(const TProgress &Progress, int Columns) {
    // "--" and "--:--" stand until a rate is known.
    std::string speed = "--", left = "--:--";
    if (Progress.BytesPerSecond > 0) {
        speed = Rate(Progress.BytesPerSecond);
        left = Duration(Progress.SecondsLeft);
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, " %3d%%  %s  %s left", Progress.Percent, speed.c_str(),
                  left.c_str());
    // The bar takes the columns left after the tail and three cells, at most 40, and is dropped
    // below 10. For 80 columns and a 25-character tail that is 52, capped to 40. At 50 % it is 20
    // '#'.
    int width = std::min(40, Columns - 3 - static_cast<int>(std::char_traits<char>::length(tail)));
    std::string line;
    if (width >= 10) {
        int filled = width * Progress.Percent / 100;
        line.push_back('[');
        line.append(filled, '#').append(width - filled, '-').push_back(']');
    }
    return line.append(tail);
}

std::string MessageLine(const std::string &Text) {
    return Printable(Text) + "\n";
}

std::string ErrorLine(const std::string &Text, const std::string &Caption) {
    return Printable(Caption) + ": " + Printable(Text) + "\n";
}

std::string Printable(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        // Control bytes and DEL appear as \xNN, so a name cannot move the cursor or start an
        // escape sequence; bytes from 0x80 pass unchanged.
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

// The front-end takes ownership of the console and keeps it for its lifetime.
std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd(std::unique_ptr<TConsole> Console) {
    return std::make_unique<TTerminalFrontEnd>(std::move(Console));
}

std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd() {
    return CreateTerminalFrontEnd(StandardConsole());
}

} // namespace Platform
