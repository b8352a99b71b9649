// The ports a printer could be on, from what the kernel publishes in sysfs
// (and, for a parallel port's probed device ID, in /proc/sys/dev/parport):
// parallel ports, USB printers, USB serial adapters and on-board UARTs. Only
// attribute files are read and symbolic links followed; no port is opened, as
// opening a serial port raises DTR, which a printer may take as a connection.
#include <platform/port_list.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

const std::size_t kAttributeBytes = 4096; // what one sysfs attribute holds at most

// An attribute's content without its trailing white space; empty when it is
// missing or not a regular file.
std::string ReadAttribute(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string content;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char buffer[kAttributeBytes];
        std::size_t total = 0;
        while (total < sizeof buffer) {
            ssize_t n = read(fd, buffer + total, sizeof buffer - total);
            if (n <= 0)
                break;
            total += std::size_t(n);
        }
        content.assign(buffer, total);
    }
    close(fd);
    while (!content.empty() && std::isspace(static_cast<unsigned char>(content.back())))
        content.pop_back();
    return content;
}

bool Exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string BaseName(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

std::string Parent(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// "ttyUSB2" before "ttyUSB10": the names' digits compared as numbers.
bool NaturalLess(const std::string &a, const std::string &b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// The names in `dir` that start with `prefix`, in natural order.
std::vector<std::string> Names(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size())
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// The device node of a class device: /dev/ and the DEVNAME of its uevent
// ("usb/lp0"), or `fallback`; empty when the node is not in /dev.
std::string DeviceNode(const std::string &classDevice, const std::string &fallback) {
    std::string uevent = ReadAttribute(classDevice + "/uevent");
    std::string name = fallback;
    for (std::size_t at = 0; at < uevent.size();) {
        std::size_t end = std::min(uevent.find('\n', at), uevent.size());
        std::string line = uevent.substr(at, end - at);
        if (line.compare(0, 8, "DEVNAME=") == 0)
            name = line.substr(8);
        at = end + 1;
    }
    if (name.empty() || name.find("..") != std::string::npos)
        return {};
    std::string node = "/dev/" + name;
    return Exists(node) ? node : "";
}

// The USB device a class device hangs from: the nearest directory above it
// that has an idVendor; empty when it is not on USB.
std::string UsbDevice(std::string dir) {
    for (int level = 0; level < 8 && dir.size() > 1; ++level) {
        if (Exists(dir + "/idVendor"))
            return dir;
        dir = Parent(dir);
    }
    return {};
}

// A USB device's maker, product and serial number from its descriptors.
std::string UsbIdentity(const std::string &usb) {
    std::string maker = SafeText(ReadAttribute(usb + "/manufacturer"), 40);
    std::string product = SafeText(ReadAttribute(usb + "/product"), 60);
    std::string serial = SafeText(ReadAttribute(usb + "/serial"), 40);
    std::string text = maker;
    if (!product.empty())
        text += (text.empty() ? "" : " ") + product;
    if (!serial.empty())
        text += (text.empty() ? "serial " : ", serial ") + serial;
    return text;
}

std::string UsbIds(const std::string &usb) {
    std::string vendor = ReadAttribute(usb + "/idVendor");
    std::string product = ReadAttribute(usb + "/idProduct");
    if (vendor.empty() && product.empty())
        return {};
    return "USB " + SafeText(vendor, 8) + ":" + SafeText(product, 8);
}

TPortEntry Entry(const std::string &node, const std::string &kind, std::string who,
                 std::string details, const std::string &target) {
    return {SafeText(node, 255), kind, std::move(who), std::move(details),
            ShellSetting("DOSDEV_LPT1", target)};
}

// Parallel ports: the lp driver's devices, each on a parport whose probed
// IEEE 1284 ID (if any) is under /proc/sys/dev/parport/<port>/autoprobe*.
void ParallelPorts(std::vector<TPortEntry> &ports) {
    const std::string cls = "/sys/class/printer/";
    for (const std::string &name : Names(cls, "lp")) {
        std::string node = DeviceNode(cls + name, name);
        if (node.empty())
            continue;
        // The lp device hangs from its parport; kernels before the parport
        // bus hang it from the port's hardware, and lpN is then on parportN
        // unless lp= said otherwise.
        std::string parport = BaseName(RealPath(cls + name + "/device"));
        if (parport.compare(0, 7, "parport") != 0 &&
            Exists("/proc/sys/dev/parport/parport" + name.substr(2)))
            parport = "parport" + name.substr(2);
        std::string who;
        if (parport.compare(0, 7, "parport") == 0) {
            for (const char *file :
                 {"autoprobe", "autoprobe0", "autoprobe1", "autoprobe2", "autoprobe3"}) {
                who = DeviceIdText(ReadAttribute("/proc/sys/dev/parport/" + parport + "/" + file));
                if (!who.empty())
                    break;
            }
        }
        ports.push_back(Entry(node, "parallel port", who,
                              parport.compare(0, 7, "parport") == 0 ? SafeText(parport, 20) : "",
                              node));
    }
}

// USB printers: usblp's devices, with the printer's IEEE 1284 ID on their
// interface and the USB device's own descriptors above it.
void UsbPrinters(std::vector<TPortEntry> &ports) {
    const std::string cls = "/sys/class/usbmisc/";
    for (const std::string &name : Names(cls, "lp")) {
        std::string node = DeviceNode(cls + name, "usb/" + name);
        if (node.empty())
            continue;
        std::string interface = RealPath(cls + name + "/device");
        std::string usb = interface.empty() ? "" : UsbDevice(interface);
        std::string who = DeviceIdText(ReadAttribute(interface + "/ieee1284_id"));
        if (who.empty() && !usb.empty())
            who = UsbIdentity(usb);
        ports.push_back(Entry(node, "USB printer", who, usb.empty() ? "" : UsbIds(usb), node));
    }
}

// The stable name udev gives a serial port under /dev/serial/by-id, if any.
std::string StableName(const std::string &node) {
    const std::string dir = "/dev/serial/by-id/";
    for (const std::string &name : Names(dir, "")) {
        if (name == "." || name == "..")
            continue;
        if (RealPath(dir + name) == node)
            return dir + name;
    }
    return {};
}

// USB serial adapters (ttyUSB: usb-serial drivers; ttyACM: modems and boards
// of the USB communications class).
void UsbSerialPorts(std::vector<TPortEntry> &ports) {
    const std::string cls = "/sys/class/tty/";
    for (const char *prefix : {"ttyUSB", "ttyACM"}) {
        for (const std::string &name : Names(cls, prefix)) {
            std::string node = DeviceNode(cls + name, name);
            if (node.empty())
                continue;
            std::string device = RealPath(cls + name + "/device");
            std::string usb = device.empty() ? "" : UsbDevice(device);
            std::string stable = StableName(node);
            ports.push_back(Entry(node, "USB serial adapter", usb.empty() ? "" : UsbIdentity(usb),
                                  usb.empty() ? "" : UsbIds(usb), stable.empty() ? node : stable));
        }
    }
}

// On-board serial ports, only where the kernel found a UART: every ttyS
// exists, but a port without one has type 0 (unknown).
void OnBoardSerialPorts(std::vector<TPortEntry> &ports) {
    const std::string cls = "/sys/class/tty/";
    for (const std::string &name : Names(cls, "ttyS")) {
        std::string type = ReadAttribute(cls + name + "/type");
        if (type.empty() || std::strtol(type.c_str(), nullptr, 10) == 0)
            continue;
        std::string node = DeviceNode(cls + name, name);
        if (node.empty())
            continue;
        std::string address = ReadAttribute(cls + name + "/port");
        std::string details;
        if (std::strtoul(address.c_str(), nullptr, 16) != 0)
            details = "I/O " + SafeText(address, 20);
        ports.push_back(Entry(node, "on-board serial port", "", details, node));
    }
}

} // namespace

std::vector<TPortEntry> ListPorts() {
    std::vector<TPortEntry> ports;
    ParallelPorts(ports);
    UsbPrinters(ports);
    UsbSerialPorts(ports);
    OnBoardSerialPorts(ports);
    return ports;
}

} // namespace Platform
