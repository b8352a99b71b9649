// The DOS device names: see platform/dos_device.h.
#include <platform/dos_device.h>

#include <cctype>

namespace Platform {

std::string DosDeviceName(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    if (name.size() < 4 || name.size() > 6) // LPT1 to COM999
        return {};
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.compare(0, 3, "LPT") != 0 && upper.compare(0, 3, "COM") != 0)
        return {};
    // For example, com0 and LPT01 are refused here, while \\.\com12: becomes COM12.
    if (upper[3] == '0')
        return {};
    for (std::size_t i = 3; i < upper.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(upper[i])))
            return {};
    return upper;
}

} // namespace Platform
