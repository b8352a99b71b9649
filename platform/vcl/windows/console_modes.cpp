#include <windows.h>

#include <platform/console_modes.h>

#include <atomic>

namespace Platform {
namespace {

constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

struct TSaved {
    HANDLE Handle = nullptr;
    DWORD Mode = 0;
    bool Valid = false;
};
TSaved saved[3];
std::atomic<bool> recorded{false};
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// A crash ends the process without main's return: the modes go back first,
// then Windows (or the run-time's own filter) handles the crash as before.
LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
    RestoreConsoleModes();
    return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void SaveConsoleModes() {
    if (recorded.load())
        return;
    for (int i = 0; i < 3; ++i) {
        saved[i].Handle = GetStdHandle(kStreams[i]);
        saved[i].Valid = saved[i].Handle != nullptr && saved[i].Handle != INVALID_HANDLE_VALUE &&
                         GetConsoleMode(saved[i].Handle, &saved[i].Mode);
    }
    previousFilter = SetUnhandledExceptionFilter(OnCrash);
    recorded.store(true);
}

void RestoreConsoleModes() {
    if (!recorded.load())
        return;
    for (const TSaved &s : saved)
        if (s.Valid)
            SetConsoleMode(s.Handle, s.Mode);
}

} // namespace Platform
