#include <platform/devmap.h>
#include <platform/dos_device.h>

#include <cstdlib>

namespace Platform {
namespace {

TDevicePath &Mapped(TDevicePath &device, const char *path) {
    device.Path = path;
    device.Network = device.Path.compare(0, 9, "socket://") == 0;
    return device;
}

} // namespace

TDevicePath ResolveDevice(const char *name) {
    TDevicePath device;
    device.DosName = DosDeviceName(name);
    if (device.DosName.empty())
        return Mapped(device, name);
    std::string variable = "DOSDEV_" + device.DosName;
    if (const char *mapped = std::getenv(variable.c_str()))
        return Mapped(device, mapped); // an empty value opens nothing: no silent fallback
    // DosDeviceName made it "LPT" or "COM" and digits only.
    int unit = int(std::strtol(device.DosName.c_str() + 3, nullptr, 10)) - 1;
    device.Path =
        (device.DosName.compare(0, 3, "LPT") == 0 ? "/dev/lp" : "/dev/ttyS") + std::to_string(unit);
    return device;
}

} // namespace Platform
