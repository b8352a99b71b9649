// The console on Windows' standard output and error: a console window, or a
// file or pipe they were redirected to; and the hold of a console the
// program owns.
#include <windows.h>

#include <platform/own_console.h>
#include <platform/console_modes.h>
#include <platform/system_words.h>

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
        SaveConsoleModes(); // put back on every way out
        DWORD mode = 0;
        escapes_ = errIsConsole_ && GetConsoleMode(handles_[Error], &mode) &&
                   SetConsoleMode(handles_[Error], mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

    void Write(TStream Stream, const std::string &Text) override {
        error_[Stream] = ERROR_SUCCESS;
        HANDLE handle = handles_[Stream];
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return; // no such stream (a program started without a console)
        const std::string text = crlf_[Stream] ? WithCrLf(Text) : Text;
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, p, DWORD(left), &written, nullptr)) {
                error_[Stream] = GetLastError(); // a full disk, a pipe whose reader has gone
                return;
            }
            if (written == 0) {
                error_[Stream] = ERROR_WRITE_FAULT;
                return;
            }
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

    // The system's words, in a line as the terminal's lines hold them. A write
    // the run's stop cancelled did not fail, and a handle that is none (a
    // launcher's leftover) is no stream, as nullptr.
    std::string WriteFailure(TStream Stream) const override {
        DWORD error = error_[Stream];
        if (error == ERROR_SUCCESS || error == ERROR_OPERATION_ABORTED ||
            error == ERROR_INVALID_HANDLE)
            return "";
        return Platform::SystemWordsInALine(error);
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
    DWORD error_[2] = {ERROR_SUCCESS, ERROR_SUCCESS}; // what ended each stream's last write
    bool crlf_[2];
    bool errIsConsole_;
    bool escapes_ = false;
};

bool IsModifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
           key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

} // namespace

bool OwnsConsole() {
    DWORD processes[2];
    DWORD mode = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return GetConsoleProcessList(processes, 2) == 1 && input != nullptr &&
           input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) &&
           IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

void HoldOwnConsole() {
    if (!OwnsConsole())
        return;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const char prompt[] = "\r\nPress any key to close this window . . .";
    DWORD written = 0;
    WriteFile(error, prompt, DWORD(sizeof prompt - 1), &written, nullptr);
    // Keys typed during the run do not count; Ctrl-C is a key here.
    FlushConsoleInputBuffer(input);
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    SetConsoleMode(input,
                   mode & ~DWORD(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputA(input, &record, 1, &read) && read == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !IsModifier(record.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    SetConsoleMode(input, mode);
    WriteFile(error, "\r\n", 2, &written, nullptr);
}

std::unique_ptr<TConsole> StandardConsole() {
    return std::make_unique<TWindowsConsole>();
}

} // namespace Platform
