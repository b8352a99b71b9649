// Interruption on Windows: the flag, the console's control events and the
// stop of a run from another thread.
#include <windows.h>

#include <platform/console_modes.h>
#include <platform/stop.h>

#include <Forms.hpp>
#include <platform/interrupt.h>
#include <platform/run_end.h>

#include <atomic>
#include <csignal>
#include <string>

namespace Platform {
namespace {

// Within this time of an interruption the process has ended, report or not.
constexpr DWORD kGraceMs = 400;

std::atomic<int> pending{0};
HANDLE mainThread = nullptr;
HANDLE stopping = nullptr; // set when a stop begins: the watchdog's time starts
CRITICAL_SECTION runLock;  // orders a stop against the end of the run
bool runEnded = false;
std::atomic<DWORD> controlEvent{~DWORD(0)}; // the console's event that stopped the run

// Started before any interruption, so that a stop never has to create a
// thread while the main one is held (it may be holding the heap's lock).
DWORD WINAPI Watchdog(LPVOID) {
    WaitForSingleObject(stopping, INFINITE);
    Sleep(kGraceMs);
    RestoreConsoleModes();
    TerminateProcess(GetCurrentProcess(), UINT(128 + pending.load()));
    return 0;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    DWORD none = ~DWORD(0);
    if (event <= CTRL_SHUTDOWN_EVENT)
        controlEvent.compare_exchange_strong(none, event);
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        StopRun(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        StopRun(SIGTERM);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void InstallSignalHandlers() {
    InstallConsoleControl();
}

// Windows has no job-control signals: nothing to hold.
void HoldSuspension() {}
void ReleaseSuspension() {}
int TakeHeldSuspension() {
    return 0;
}
bool SuspensionPending() {
    return false;
}

void InstallConsoleControl() {
    if (mainThread != nullptr)
        return;
    SaveConsoleModes(); // before the console is put in any other mode
    InitializeCriticalSection(&runLock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    stopping = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr))
        CloseHandle(watchdog);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void StopRun(int signal) {
    Interrupt(signal);
    if (mainThread == nullptr)
        return;
    EnterCriticalSection(&runLock);
    if (runEnded) {
        LeaveCriticalSection(&runLock);
        return;
    }
    SetEvent(stopping);
    SuspendThread(mainThread);
    CancelSynchronousIo(mainThread);
    const int status = EndHeldRun(); // the port closed through its rules, the line, the trace
    RestoreConsoleModes();
    TerminateProcess(GetCurrentProcess(), UINT(status));
}

void RunEnded() {
    if (mainThread == nullptr)
        return;
    EnterCriticalSection(&runLock);
    runEnded = true;
    LeaveCriticalSection(&runLock);
}

void Interrupt(int signal) {
    int none = 0;
    pending.compare_exchange_strong(none, signal);
}

int InterruptSignal() {
    return pending.load();
}

// The exit status counts a stop as the signal a POSIX build would have had
// (SIGINT, SIGTERM); the message names what the user did.
std::string SignalName(int signal) {
    switch (controlEvent.load()) {
    case CTRL_C_EVENT:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
        return "closing the console";
    case CTRL_LOGOFF_EVENT:
        return "logging off";
    case CTRL_SHUTDOWN_EVENT:
        return "shutting down";
    default:
        break;
    }
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

void ResetInterrupt() {
    pending.store(0);
    controlEvent.store(~DWORD(0));
}

} // namespace Platform
