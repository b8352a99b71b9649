// The run-time start-up of both Windows programs: forms the command-line
// tail, handles the console's control events, chooses the front-end and runs
// the entry routine, then puts the console's modes back and, on a console of
// its own, keeps the result on screen. mingw-w64's run-time calls main() in
// either subsystem.
#include <windows.h>

#include <platform/command_line.h>
#include <platform/own_console.h>
#include <platform/console_modes.h>
#include <platform/stop.h>

#include <Forms.hpp>
#include <platform/frontend.h>
#include <platform/port_list.h>
#include <platform/run_end.h>
#include <platform/load_block.h>
#include <platform/terminal.h>
#include <port/trace.h>

#include <string>
#include <vector>

#ifndef FWD_VERSION
#define FWD_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "Usage: fwdownload IMAGE\r\n"
    "       fwdownload --list\r\n"
    "       fwdownload --help | /? | --version\r\n"
    "Start with --list: it shows the LPT and COM ports this system has.\r\n"
    "\r\n"
    "Send the firmware image IMAGE to the printer on LPT1: a short prelude, a\r\n"
    "3-second pause, then a header, the image in 5120-byte blocks and a 16-bit\r\n"
    "checksum. The whole rest of the command line is the path; a path in double\r\n"
    "quotes is taken without them.\r\n"
    "\r\n"
    "LPT1 is Windows' own device: to reach a USB or network printer, share it and\r\n"
    "map it, e.g. net use LPT1: \\\\server\\printer /persistent:yes\r\n"
    "fwdownload.com reports on the console; fwdownload.exe, or\r\n"
    "FWDOWNLOAD_FRONTEND=window, shows the window.\r\n"
    "\r\n"
    "Exit status: 0 download completed, 1 failed (the message says why),\r\n"
    "2 no image given, 130 interrupted by Ctrl-C or Ctrl-Break, 143 stopped by\r\n"
    "closing the console or the window. A completed download whose Checksum or\r\n"
    "Finish line could not be written exits 1.\r\n";

// The same for a message box, which wraps its lines itself: one line a
// paragraph, no command-line conventions.
const char kUsageBox[] =
    "fwdownload sends a firmware image to the printer on LPT1: a short prelude, a "
    "3-second pause, then a header, the image in 5120-byte blocks and a checksum.\n"
    "\n"
    "To start it, drop the image file onto fwdownload.exe, or open a command prompt and "
    "type:\n"
    "    fwdownload \"C:\\path\\to\\firmware.bin\"\n"
    "\n"
    "LPT1 is Windows' own printer port. To reach a USB or network printer, share it and map "
    "the share to LPT1, for example:\n"
    "    net use LPT1: \\\\server\\printer /persistent:yes\n"
    "\n"
    "Exit status: 0 the download completed; 1 it failed (the message says why); 2 no image "
    "was given; 130 "
    "interrupted by Ctrl-C or Ctrl-Break; 143 stopped by closing the console or the window.";

// The program's file name without folder and extension: the application title.
std::string ProgramName() {
    char path[MAX_PATH] = "";
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, n < sizeof path ? n : 0);
    name = name.substr(name.find_last_of("\\/") + 1);
    name = name.substr(0, name.rfind('.'));
    return name.empty() ? "fwdownload" : name;
}

// --help and --version: on the standard output where there is one, else in a
// box with the box's own text.
void Tell(const std::string &text, const std::string &boxText) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr))
        MessageBoxA(nullptr, boxText.c_str(), ProgramName().c_str(), MB_OK | MB_ICONINFORMATION);
    Platform::HoldOwnConsole();
}

// fwdownload.exe, which has no console of its own: the subsystem in its PE header.
bool WindowProgram() {
    const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// Started without an image: the usage, on the console's standard error or in
// the window program's box, and status 2; no port is touched.
int NoImage() {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (WindowProgram() || err == nullptr || err == INVALID_HANDLE_VALUE ||
        !WriteFile(err, kUsage, DWORD(sizeof kUsage - 1), &written, nullptr))
        MessageBoxA(nullptr, kUsageBox, ProgramName().c_str(), MB_OK | MB_ICONINFORMATION);
    Platform::HoldOwnConsole();
    return 2;
}

int ShowCommand() {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

} // namespace

int main() {
    std::string tail = Platform::CommandLineTail(GetCommandLineA());
    if (tail.find_first_not_of(" \t") == std::string::npos)
        return NoImage();
    if (tail == "--help" || tail == "/?") {
        Tell(kUsage, kUsageBox);
        return 0;
    }
    if (tail == "--version") {
        Tell("fwdownload " FWD_VERSION "\r\n", "fwdownload " FWD_VERSION);
        return 0;
    }
    if (tail == "--list") {
        std::string text = Platform::PortListText(Platform::ListPorts());
        std::string list; // in CR LF lines, as the usage
        for (char c : text)
            list += c == '\n' ? std::string("\r\n") : std::string(1, c);
        Tell(list, text);
        return 0;
    }
    Platform::InstallConsoleControl();
    PortRules::StartTrace(FWD_VERSION, tail);
    Platform::OnFileLoaded(PortRules::TraceImage); // the image, once loaded
    Platform::SetFrontEnd(Platform::ChooseFrontEnd());

    std::vector<char> commandLine(tail.begin(), tail.end());
    commandLine.push_back('\0');
    int status;
    {
        TApplication application(nullptr);
        application.Title = ProgramName();
        Application = &application;
        status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), ShowCommand());
        Platform::RunEnded();
        Application = nullptr;
    }
    status = Platform::EndRun(status, ProgramName());
    Platform::RestoreConsoleModes();
    Platform::HoldOwnConsole();
    return status;
}
