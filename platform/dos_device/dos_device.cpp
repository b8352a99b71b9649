// The DOS device names: see platform/dos_device.h.
#include <platform/dos_device.h>

#include <cctype>

namespace Platform {
namespace {

std::string Upper(std::string_view text) {
    std::string upper;
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string DosDeviceName(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    if (name.size() < 4 || name.size() > 6) // LPT1 to COM999
        return {};
    std::string upper = Upper(name);
    if (upper.compare(0, 3, "LPT") != 0 && upper.compare(0, 3, "COM") != 0)
        return {};
    if (upper[3] == '0')
        return {};
    for (std::size_t i = 3; i < upper.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(upper[i])))
            return {};
    return upper;
}

std::string WindowsDeviceOfPath(std::string_view path) {
    if (path.size() > 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == '.' || path[2] == '?') && IsSeparator(path[3])) {
        std::string_view name = path.substr(4);
        if (!name.empty() && name.back() == ':')
            name.remove_suffix(1);
        // "\\?\C:\file" is a file; a name with nothing under it is a device.
        for (char c : name)
            if (IsSeparator(c))
                return {};
        return name.empty() ? std::string() : Upper(name);
    }
    // last ends up just past the final slash, or past a colon at index 1, so C:nul is read as NUL.
    std::size_t last = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i]) || (i == 1 && path[i] == ':'))
            last = i + 1;
    std::string_view name = path.substr(last);
    // The first dot and all after it go, then trailing spaces and dots, so C:\dir\lpt1.txt gives
    // LPT1 and a NUL with blanks after it gives NUL.
    name = name.substr(0, name.find('.'));
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.remove_suffix(1);
    const std::string upper = Upper(name);
    for (const char *reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == reserved)
            return upper;
    // Only a single digit from 1 to 9 counts here, so COM10 is an ordinary file name in this form.
    if (upper.size() == 4 && (upper.compare(0, 3, "LPT") == 0 || upper.compare(0, 3, "COM") == 0) &&
        upper[3] >= '1' && upper[3] <= '9')
        return upper;
    return {};
}

} // namespace Platform
