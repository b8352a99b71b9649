// The ports a printer could be on under Windows: the LPT and COM names the
// system defines, from QueryDosDeviceA, with the device each stands for. No
// port is opened. The download always goes to LPT1: another port's printer
// is reached by sharing it and mapping the share to LPT1.
#include <windows.h>

#include <platform/port_list.h>

#include <algorithm>
#include <cctype>

namespace Platform {

namespace {

// All the DOS device names, or the targets of one (`name`), as the
// zero-separated list QueryDosDeviceA fills in.
std::vector<std::string> QueryDosDevices(const char *name) {
    std::vector<char> buffer(16384);
    for (;;) {
        DWORD n = QueryDosDeviceA(name, buffer.data(), DWORD(buffer.size()));
        if (n != 0) {
            buffer.resize(n);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (1u << 24))
            return {};
        buffer.resize(buffer.size() * 4);
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
        std::string item(buffer.data() + at);
        at += item.size() + 1;
        names.push_back(item);
    }
    return names;
}

// The number of LPTn or COMn, or 0 when `name` is neither.
unsigned long PortNumber(const std::string &name, const char *prefix) {
    if (name.size() < 4 || _strnicmp(name.c_str(), prefix, 3) != 0)
        return 0;
    unsigned long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 1000)
            return 0;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

struct TFound {
    int order;
    unsigned long number;
    TPortEntry entry;
};

// A device path such as \Device\Serial0, each part between backslashes made safe.
std::string SafePath(const std::string &path) {
    std::string safe;
    for (std::size_t at = 0;;) {
        std::size_t slash = path.find('\\', at);
        safe += SafeText(path.substr(at, slash - at), 40);
        if (slash == std::string::npos)
            return safe;
        safe += '\\';
        at = slash + 1;
    }
}

// This machine's name, as a share's path names it.
std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return "THIS-PC";
    return SafeText(std::string(name, size), 40);
}

} // namespace

std::vector<TPortEntry> ListPorts() {
    std::vector<TFound> found;
    for (const std::string &name : QueryDosDevices(nullptr)) {
        unsigned long lpt = PortNumber(name, "LPT"), com = PortNumber(name, "COM");
        if (lpt == 0 && com == 0)
            continue;
        std::vector<std::string> targets = QueryDosDevices(name.c_str());
        if (targets.empty())
            continue;
        const std::string &target = targets.front();
        TPortEntry entry;
        entry.Device = SafeText(lpt ? "LPT" + std::to_string(lpt) : "COM" + std::to_string(com));
        entry.Kind = lpt ? "parallel port" : "serial port";
        if (target.find("LanmanRedirector") != std::string::npos)
            entry.Kind = "printer share";
        else if (target.find("USB") != std::string::npos || target.find("VCP") != std::string::npos)
            entry.Kind = lpt ? "USB printer port" : "USB serial adapter";
        entry.Details = SafePath(target);
        // Only what works as written: a printer on another LPT port can be
        // shared and the share mapped to LPT1 (by this machine's own name:
        // %COMPUTERNAME% is cmd's alone); a serial port cannot be mapped.
        if (lpt == 1)
            entry.Setting = "fwdownload sends to LPT1";
        else if (lpt != 0)
            entry.Setting = "share its printer and map the share to LPT1: net use LPT1: \\\\" +
                            ComputerName() + "\\SHARE";
        else
            entry.Setting = "fwdownload sends only to LPT1: connect the printer there";
        found.push_back({lpt ? 0 : 1, lpt ? lpt : com, entry});
    }
    std::sort(found.begin(), found.end(), [](const TFound &a, const TFound &b) {
        return a.order != b.order ? a.order < b.order : a.number < b.number;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const TFound &a, const TFound &b) {
                                return a.order == b.order && a.number == b.number;
                            }),
                found.end());
    std::vector<TPortEntry> ports;
    for (TFound &port : found)
        ports.push_back(std::move(port.entry));
    return ports;
}

} // namespace Platform
