#include <platform/device_class.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {
namespace {

constexpr unsigned kLinePrinterMajor = 6;
constexpr unsigned kUsbMajor = 180; // usblp: minors 0 to 15
constexpr unsigned kUsbPrinterMinors = 16;

// Where sysfs places the device node: "../../devices/pnp0/00:04/tty/ttyS0";
// "" without sysfs.
std::string SysfsPlace(const struct stat &st) {
    const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev));
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TDeviceClass DeviceClassOf(const struct stat &st) {
    if (S_ISREG(st.st_mode))
        return TDeviceClass::File;
    if (S_ISFIFO(st.st_mode))
        return TDeviceClass::Fifo;
    if (!S_ISCHR(st.st_mode))
        return TDeviceClass::Other;
    const unsigned number = major(st.st_rdev);
    if ((number >= 136 && number < 144) || number == 3) // Unix98 or legacy pseudo-terminals
        return TDeviceClass::PseudoTerminal;
    if (number == kLinePrinterMajor)
        return TDeviceClass::LinePrinter;
    if (number == kUsbMajor && minor(st.st_rdev) < kUsbPrinterMinors)
        return TDeviceClass::UsbPrinter;
    // The serial drivers known by number (8250 and the like, ttyUSB, ttyACM,
    // ttyAMA), and any other line sysfs files as a tty on real hardware; the
    // virtual ones (the console, /dev/tty, hvc) keep no count a program sees.
    if (number == 4 || number == 188 || number == 166 || number == 204)
        return TDeviceClass::SerialLine;
    const std::string place = SysfsPlace(st);
    if (place.find("/tty/") != std::string::npos)
        return place.find("/virtual/") == std::string::npos ? TDeviceClass::SerialLine
                                                            : TDeviceClass::PseudoTerminal;
    return TDeviceClass::Device;
}

} // namespace Platform
