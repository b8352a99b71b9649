// Sleep for the test build of the program: the pause between the prelude and
// the transfer lasts FWD_TEST_PAUSE_MS milliseconds (default 0) instead of the
// three seconds a printer needs, and still ends at an interruption.
#include <windows.h>

#include <platform/interrupt.h>

#include <chrono>
#include <cstdlib>

void WINAPI Sleep(DWORD) {
    long ms = 0;
    if (const char *text = std::getenv("FWD_TEST_PAUSE_MS"))
        ms = std::strtol(text, nullptr, 10);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (Platform::InterruptiblePoll(nullptr, 0, int(left)) < 0)
            return;
    }
}
