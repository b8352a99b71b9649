// The terminal front-end, shared by both systems: its texts and the little it
// needs of the console under it. Each system supplies a TConsole for its
// standard streams; nothing here knows how they are written.
#pragma once

#include <platform/frontend.h>

#include <memory>
#include <string>

namespace Platform {

// The two text streams a terminal front-end writes to. Write errors are
// ignored: a vanished terminal must not stop a transfer.
class TConsole {
public:
    enum TStream { Output, Error };
    virtual ~TConsole() = default;
    // Writes all of Text, waiting while the stream cannot take it; once the
    // run is interrupted it waits no more and writes only what fits at once.
    virtual void Write(TStream Stream, const std::string &Text) = 0;
    // Writes what the stream takes now, without waiting; returns how many
    // bytes of Text it took.
    virtual size_t TryWrite(TStream Stream, const std::string &Text) = 0;
    // Why the last write to Stream stopped short of its text ("No space left
    // on device"); "" when it did not, or only an interruption or a stopped
    // terminal cut it short.
    virtual std::string WriteFailure(TStream) const { return ""; }
    // Whether the error stream is an interactive terminal (not a file or pipe).
    virtual bool ErrorIsTerminal() const = 0;
    // The error terminal's width in columns now, or 0 when it cannot be told.
    virtual int Columns() const = 0;
    // Whether the error terminal obeys escape sequences; if not, a redraw
    // uses only carriage returns and blanks.
    virtual bool UnderstandsEscapes() const = 0;
};

// The console on the process's standard output and error.
std::unique_ptr<TConsole> StandardConsole();

// The terminal front-end: messages on Output, the title, progress and errors
// on Error.
std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd(std::unique_ptr<TConsole> Console);

// What the progress line shows. Rate and time left are unknown (shown as
// "--") while BytesPerSecond <= 0.
struct TProgress {
    int Percent = 0;
    double BytesPerSecond = 0;
    double SecondsLeft = 0;
};

// The progress line without its carriage return: bar, percentage, rate and
// time left, shortened to fit a terminal of Columns (its last column left
// free) down to the bare percentage, or nothing where even that does not fit.
std::string ProgressLine(const TProgress &Progress, int Columns);

// Control characters (a newline or an escape sequence in a file name, say)
// become \xNN: shown, not obeyed.
std::string Printable(const std::string &text);

// The lines the terminal writes, with their newline; the window front-end
// mirrors its boxes with the same. Control characters are shown, not obeyed;
// an error's lines (the message, then its cause) each get the caption.
std::string MessageLine(const std::string &Text);
std::string ErrorLine(const std::string &Text, const std::string &Caption);

// The status a program ends with, once its entry routine returned Status and
// while its front-end is still the one in use: a completed download (0) whose
// messages the front-end lost (LostOutput: a full disk, a closed pipe) ends 1,
// and a line on the standard error, under Program's name, says that it
// completed and names what was lost; any other run ends with Status as is.
int EndingStatus(int Status, const std::string &Program);

} // namespace Platform
