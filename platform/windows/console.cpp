// The console on Windows' standard output and error: a console window, or a
// file or pipe they were redirected to.
#include <windows.h>

#include <platform/terminal.h>

#include <string>

namespace Platform {
namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Text for a file or a pipe as Windows programs write it: each line ends in
// CR LF. A console needs no CR: it returns to the line's start by itself.
std::string WithCrLf(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

class TWindowsConsole : public TConsole {
public:
    TWindowsConsole()
        : handles_{GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)},
          crlf_{!IsConsole(handles_[Output]), !IsConsole(handles_[Error])},
          errIsConsole_(!crlf_[Error]) {
        // Consoles since Windows 10 obey escape sequences once asked to; older
        // ones are redrawn with carriage returns and blanks.
        DWORD mode = 0;
        escapes_ = errIsConsole_ && GetConsoleMode(handles_[Error], &mode) &&
                   SetConsoleMode(handles_[Error], mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

    void Write(TStream Stream, const std::string &Text) override {
        HANDLE handle = handles_[Stream];
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return; // no such stream (a program started without a console)
        const std::string text = crlf_[Stream] ? WithCrLf(Text) : Text;
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, p, DWORD(left), &written, nullptr) || written == 0)
                return;
            p += written;
            left -= written;
        }
    }

    // A console takes what it is given at once; a pipe that is full blocks,
    // as Windows has no non-blocking write on an anonymous pipe.
    size_t TryWrite(TStream Stream, const std::string &Text) override {
        Write(Stream, Text);
        return Text.size();
    }

    bool ErrorIsTerminal() const override { return errIsConsole_; }

    int Columns() const override {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        if (!GetConsoleScreenBufferInfo(handles_[Error], &info))
            return 0;
        return info.srWindow.Right - info.srWindow.Left + 1;
    }

    bool UnderstandsEscapes() const override { return escapes_; }

private:
    HANDLE handles_[2];
    bool crlf_[2];
    bool errIsConsole_;
    bool escapes_ = false;
};

} // namespace

std::unique_ptr<TConsole> StandardConsole() {
    return std::make_unique<TWindowsConsole>();
}

} // namespace Platform
