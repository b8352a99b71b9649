// The run-time start-up: forms the command-line tail from the arguments, sets
// up signals and the front-end, and runs the entry routine.
#include <windows.h>

#include <Forms.hpp>
#include <SysUtils.hpp>
#include <platform/devmap.h>
#include <platform/error_text.h>
#include <platform/frontend.h>
#include <platform/interrupt.h>
#include <platform/port_list.h>
#include <platform/process.h>
#include <platform/run_end.h>
#include <platform/load_block.h>
#include <platform/terminal.h>
#include <port/claim.h>
#include <port/device.h>
#include <port/trace.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef FWD_VERSION
#define FWD_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "Usage: fwdownload IMAGE\n"
    "       fwdownload --list\n"
    "Start with --list: it shows the ports a printer may be on, who is there, and\n"
    "the DOSDEV_LPT1=... setting that sends the download to each.\n"
    "\n"
    "Send the firmware image IMAGE to the printer on LPT1: a short prelude, a\n"
    "3-second pause, then a header, the image in 5120-byte blocks and a 16-bit\n"
    "checksum. The arguments are joined with single blanks to form the path.\n"
    "\n"
    "Devices: LPTn opens /dev/lp<n-1> and COMn /dev/ttyS<n-1>, unless DOSDEV_<NAME>\n"
    "names another device or a capture file, e.g. DOSDEV_LPT1=/dev/usb/lp0.\n"
    "The window is used when a display can be opened; FWDOWNLOAD_FRONTEND=terminal\n"
    "keeps the terminal. FWDOWNLOAD_TRACE=FILE records the port calls in FILE.\n"
    "\n"
    "Exit status: 0 download completed, 1 failed (the message says why), 2 no image\n"
    "given (the usage; no port is touched),\n"
    "128 + N stopped by signal N: 130 SIGINT, 131 SIGQUIT, 143 SIGTERM, and so on\n"
    "for every signal that would end the program. SIGHUP is ignored. A completed\n"
    "download whose Checksum or Finish line could not be written exits 1.\n";

std::string CommandLineTail(int argc, char **argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

std::string ProgramName(const char *argv0) {
    if (argv0 == nullptr || *argv0 == '\0')
        return "fwdownload";
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// Writes Text on stdout; 0, or 1 with a word on stderr when it could not be written.
int PrintText(const char *text, const char *what) {
    if (std::fputs(text, stdout) != EOF && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "fwdownload: cannot write %s: %s\n", what,
                 Platform::ErrorText(errno).c_str());
    return 1;
}

// Who is on LPT1, where the kernel says (a USB printer's device ID, an adapter's maker and
// serial), from what --list reads; "" for a file, a FIFO, a print server or an unknown port.
std::string WhoIsOnLpt1() {
    const Platform::TDevicePath lpt1 = Platform::ResolveDevice("LPT1");
    struct stat st = {};
    char real[PATH_MAX];
    if (lpt1.Network || stat(lpt1.Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        realpath(lpt1.Path.c_str(), real) == nullptr)
        return "";
    return Platform::WhoIsOn(Platform::ListPorts(), real);
}

} // namespace

int main(int argc, char **argv) {
    // Closed standard streams would hand their numbers to the program's own
    // descriptors, and text meant for a person would reach the port.
    Platform::ReserveStandardStreams();
    // A port that is this program's standard error gets no line meant for a person.
    PortRules::KeepStandardErrorOffPort("LPT1");
    std::string tail = CommandLineTail(argc, argv);
    // No image, no download: the usage, and the port is never touched.
    if (tail.find_first_not_of(" \t") == std::string::npos) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (tail == "--help")
        return PrintText(kUsage, "the usage");
    if (tail == "--version")
        return PrintText("fwdownload " FWD_VERSION "\n", "the version");
    if (tail == "--list")
        return PrintText(Platform::PortListText(Platform::ListPorts()).c_str(), "the port list");
    Platform::InstallSignalHandlers();
    // No Ctrl-Z from the first opening of the port to the last closing: a
    // printer's loader may give up on a stream that pauses.
    PortRules::WhileClaimed(Platform::HoldSuspension, Platform::ReleaseSuspension);
    PortRules::StartTrace(FWD_VERSION, tail);
    Platform::OnFileLoaded(PortRules::TraceImage); // the image, once loaded
    try {
        Platform::SetFrontEnd(Platform::ChooseFrontEnd());
    } catch (const Exception &e) { // a front-end the user insists on cannot be had
        Platform::FrontEnd().ShowError(e.Cause.empty() ? e.Message : e.Message + "\n" + e.Cause,
                                       ProgramName(argc > 0 ? argv[0] : nullptr));
        PortRules::StopTrace(1);
        return 1;
    }
    // The printer named before the prelude: a technician sees the model before it is touched.
    if (const std::string who = WhoIsOnLpt1(); !who.empty()) {
        Platform::FrontEnd().ShowNotice(("printer: " + who).c_str(),
                                        ProgramName(argc > 0 ? argv[0] : nullptr));
        PortRules::TracePrinter(who);
    }

    std::vector<char> commandLine(tail.begin(), tail.end());
    commandLine.push_back('\0');
    int status;
    {
        TApplication application(nullptr);
        application.Title = ProgramName(argc > 0 ? argv[0] : nullptr);
        Application = &application;
        status = WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
    }
    Application = nullptr;
    return Platform::EndRun(status, ProgramName(argc > 0 ? argv[0] : nullptr));
}
