// Fuzz target for the DOS device names (LPT1, com3:, \\.\COM12): the input is the name. A name
// is recognised as "LPT" or "COM" and a number of 1 to 999 without leading zero, in upper case;
// the result read again is itself, and the case of the name changes nothing.
#include <platform/dos_device.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fault(const char *what, const std::string &name, const std::string &result) {
    std::fprintf(stderr, "dos_device_fuzz: %s: \"%s\" -> \"%s\"\n", what, name.c_str(),
                 result.c_str());
    std::abort();
}

bool WellFormed(const std::string &device) {
    if (device.size() < 4 || device.size() > 6)
        return false;
    if (device.compare(0, 3, "LPT") != 0 && device.compare(0, 3, "COM") != 0)
        return false;
    if (device[3] < '1' || device[3] > '9')
        return false;
    for (std::size_t i = 4; i < device.size(); ++i)
        if (device[i] < '0' || device[i] > '9')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    const std::string device = Platform::DosDeviceName(name);
    if (device.empty())
        return 0;
    if (!WellFormed(device))
        Fault("not a DOS device name", name, device);
    if (Platform::DosDeviceName(device) != device)
        Fault("the name read again is another", name, device);
    std::string lower = name;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Platform::DosDeviceName(lower) != device)
        Fault("the name in lower case is another", name, device);
    return 0;
}
