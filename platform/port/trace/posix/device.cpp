// What the port's rules know of a device on POSIX: the device map, the
// device's identity and kind, the program's own files, and causes in words.
// See port/device.h.
#include <port/device.h>
#include <port/errors.h>

#include <platform/devmap.h>
#include <platform/socket_port.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <platform/device_class.h>

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortRules {
namespace {

TKind KindOf(const struct stat &st) {
    switch (Platform::DeviceClassOf(st)) {
    case Platform::TDeviceClass::File:
        return TKind::File;
    case Platform::TDeviceClass::Fifo:
        return TKind::Fifo;
    case Platform::TDeviceClass::SerialLine:
        return TKind::Tty;
    case Platform::TDeviceClass::PseudoTerminal:
        return TKind::PseudoTerminal;
    case Platform::TDeviceClass::LinePrinter:
        return TKind::LinePrinter;
    case Platform::TDeviceClass::UsbPrinter:
    case Platform::TDeviceClass::Device:
        return TKind::Device;
    case Platform::TDeviceClass::Other:
        break;
    }
    return TKind::Other;
}

bool SameId(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The character device hangs on a USB bus (sysfs: /sys/devices/.../usbN/...).
bool OnUsbBus(const struct stat &st) {
    const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev));
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 &&
           std::string(target, static_cast<std::size_t>(n)).find("/usb") != std::string::npos;
}

bool NullDevice(const struct stat &st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

std::string Resolve(std::string path, int depth) {
    if (path.empty())
        return path;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return path;
        path = std::string(cwd) + "/" + path;
    }
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    std::string base = Resolve(slash == 0 ? "/" : path.substr(0, slash), depth + 1);
    if (base == "/")
        base.clear();
    if (last == "." || last.empty())
        return base.empty() ? "/" : base;
    if (last == "..") {
        const std::size_t up = base.rfind('/');
        return up == std::string::npos || up == 0 ? "/" : base.substr(0, up);
    }
    std::string joined = base + "/" + last;
    char link[PATH_MAX];
    const ssize_t n = readlink(joined.c_str(), link, sizeof link - 1);
    if (n > 0 && depth < 40) { // a link to what does not exist yet
        std::string target(link, static_cast<std::size_t>(n));
        return Resolve(target[0] == '/' ? target : base + "/" + target, depth + 1);
    }
    return joined;
}

// The program's standard error as it was when KeepStandardErrorOffPort moved
// it off the port: the port it was, by identity and by the path that named it.
struct {
    bool Moved = false;
    struct stat Identity = {};
    std::string Path;
} portStderr;

// "does not exist" and the like read after the name; other words after a colon.
std::string Say(const TDevice &device, const std::string &words) {
    if (words.rfind("is ", 0) == 0 || words.rfind("does ", 0) == 0)
        return device.Shown() + " " + words;
    return device.Shown() + ": " + words;
}

} // namespace

std::string TDevice::Shown() const {
    if (Path.empty() || Path == Name)
        return Name;
    return Name + " (" + Path + ")";
}

TDevice IdentifyDevice(const char *Name) {
    TDevice device;
    device.Name = Name;
    const Platform::TDevicePath mapped = Platform::ResolveDevice(Name);
    device.Path = mapped.Path;
    if (mapped.Network) {
        // Claimed by each server the name resolves to now, however spelt (ServerIdentity); one
        // that does not resolve fails to open, and needs no claim.
        Platform::TSocketTarget target;
        Platform::TSocketFailure failure;
        if (Platform::ParseSocketPath(device.Path, target))
            for (const auto &address : Platform::ResolveSocket(target, failure)) {
                std::string key = "tcp." + Platform::ServerIdentity(address);
                if (device.ClaimKey.empty())
                    device.ClaimKey = key;
                else if (key != device.ClaimKey &&
                         std::find(device.MoreClaimKeys.begin(), device.MoreClaimKeys.end(), key) ==
                             device.MoreClaimKeys.end())
                    device.MoreClaimKeys.push_back(key);
            }
        device.Kind = TKind::Network;
        return device;
    }
    struct stat st = {};
    if (device.Path.empty() || stat(device.Path.c_str(), &st) != 0)
        return device;
    device.Kind = KindOf(st);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        device.ClaimKey =
            "dev." + std::to_string(major(st.st_rdev)) + "." + std::to_string(minor(st.st_rdev));
        // The kernel gives a pseudo-terminal's number out again as soon as the
        // last side closes, while a run that closed its port may still hold the
        // claim: the key also names this pty, by when its node was made (its
        // change time, which nothing but a chmod or chown moves), so that such
        // a run never holds the next pty with its number.
        if (device.Kind == TKind::PseudoTerminal)
            device.ClaimKey +=
                "." + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    } else {
        device.ClaimKey = "file." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
    }
    return device;
}

std::string RefuseAsPort(const TDevice &Device, const std::string &ImagePath) {
    struct stat port = {};
    const bool exists = stat(Device.Path.c_str(), &port) == 0;
    // By the path that named it (/proc/self/fd/2 now names what took its place), or by itself.
    if (portStderr.Moved &&
        (Device.Path == portStderr.Path || (exists && SameId(port, portStderr.Identity))))
        return FindingWords(TFinding::IsOwnError);
    if (!exists || NullDevice(port))
        return "";
    if (!ImagePath.empty() && SameFile(Device.Path, ImagePath))
        return FindingWords(TFinding::IsTheImage);
    struct stat stream = {};
    if (fstat(STDOUT_FILENO, &stream) == 0 && SameId(port, stream))
        return FindingWords(TFinding::IsOwnOutput);
    if (fstat(STDERR_FILENO, &stream) == 0 && SameId(port, stream))
        return FindingWords(TFinding::IsOwnError);
    return "";
}

void KeepStandardErrorOffPort(const char *Name) {
    const Platform::TDevicePath mapped = Platform::ResolveDevice(Name);
    struct stat port = {}, stream = {};
    if (mapped.Network || mapped.Path.empty() || stat(mapped.Path.c_str(), &port) != 0 ||
        NullDevice(port) || fstat(STDERR_FILENO, &stream) != 0 || !SameId(port, stream))
        return;
    portStderr.Moved = true;
    portStderr.Identity = port;
    portStderr.Path = mapped.Path;
    // Standard output when it is not the port too, else nowhere.
    struct stat out = {};
    const int to = fstat(STDOUT_FILENO, &out) == 0 && !SameId(port, out)
                       ? dup(STDOUT_FILENO)
                       : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (to < 0 || dup2(to, STDERR_FILENO) < 0) {
        // Neither can be had: no descriptor is left on the port for the text.
        close(STDERR_FILENO);
    }
    if (to >= 0)
        close(to);
}

bool QueueCountIsExact(TKind Kind) {
    switch (Kind) {
    case TKind::File:
    case TKind::Fifo:
    case TKind::Tty:
    case TKind::LinePrinter:
    case TKind::Network:
        return true;
    default:
        return false;
    }
}

std::string ConnectedAddress(HANDLE Handle) {
    return Platform::ConnectedAddress(Handle);
}

std::string CauseOf(const TDevice &Device, DWORD Error) {
    switch (Error) {
    case ERROR_SUCCESS:
    case ERROR_OPERATION_ABORTED: // the interruption says it
        return "";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
        if (Device.Path.empty())
            return Device.Name + " " + FindingWords(TFinding::MappedToNothing);
        std::string cause = Say(Device, ErrorWords(ERROR_FILE_NOT_FOUND));
        std::string where = WherePrintersAre();
        return where.empty() ? cause : cause + "\n" + where;
    }
    case ERROR_ACCESS_DENIED: {
        struct stat st = {};
        const bool exists = stat(Device.Path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            return Say(Device, ErrorWords(ERROR_DIRECTORY));
        if (exists && access(Device.Path.c_str(), W_OK) != 0) {
            std::string cause = Say(Device, ErrorWords(ERROR_ACCESS_DENIED));
            group entry = {}, *g = nullptr;
            char names[4096]; // getgrgid_r: getgrgid's buffer is shared with other threads
            if (getgrgid_r(st.st_gid, &entry, names, sizeof names, &g) == 0 && g &&
                st.st_gid != 0 && (st.st_mode & 020))
                cause += "; " + FindingWords(TFinding::GroupMayUse, {g->gr_name});
            return cause;
        }
        return Say(Device, ErrorWords(ERROR_SHARING_VIOLATION));
    }
    default:
        break;
    }
    if (DeviceIsUnplugged(Device))
        return Say(Device, FindingWords(TFinding::Unplugged));
    // A printer's driver says "no room" (lp with LPABORT set) when the paper has run out.
    if (Error == ERROR_DISK_FULL &&
        (Device.Kind == TKind::LinePrinter || Device.Kind == TKind::Device))
        return Say(Device, ErrorWords(ERROR_OUT_OF_PAPER));
    if (Error == ERROR_DEVICE_NOT_CONNECTED && Device.Kind == TKind::Fifo)
        return Say(Device, FindingWords(TFinding::FifoNobodyReads));
    std::string words = ErrorWords(Error);
    return Say(Device, words.empty() ? ErrorResult(Error) : words);
}

bool DeviceIsUnplugged(const TDevice &Device) {
    if (Device.Kind != TKind::Tty && Device.Kind != TKind::LinePrinter &&
        Device.Kind != TKind::Device)
        return false;
    // The kernel takes the node (and udev its links) away at the unplug, a moment after it has
    // hung a USB tty up or failed a USB printer's write: for a device on a USB bus, that moment
    // is waited for, on the node's folder, for at most 0.4 s (a signal still ends the run
    // within half a second).
    char real[PATH_MAX];
    struct stat st = {};
    if (realpath(Device.Path.c_str(), real) == nullptr || stat(real, &st) != 0)
        return errno == ENOENT;
    if (!OnUsbBus(st))
        return false;
    const std::string node(real);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    const bool watched =
        inotify_add_watch(watch, node.substr(0, node.rfind('/')).c_str(), IN_DELETE) >= 0;
    bool gone = false;
    for (int waits = 0; watched && !gone && waits < 4; ++waits) {
        gone = stat(real, &st) != 0 && errno == ENOENT;
        pollfd p = {watch, POLLIN, 0};
        if (!gone && poll(&p, 1, 100) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    close(watch);
    return gone;
}

bool SameFile(const std::string &A, const std::string &B) {
    if (A.empty() || B.empty())
        return false;
    struct stat a = {}, b = {};
    const bool hasA = stat(A.c_str(), &a) == 0, hasB = stat(B.c_str(), &b) == 0;
    if (hasA && hasB)
        return SameId(a, b);
    if (hasA != hasB)
        return false;
    return CanonicalPath(A) == CanonicalPath(B);
}

std::string CanonicalPath(const std::string &Path) {
    return Resolve(Path, 0);
}

bool IsStandardStream(const std::string &Path) {
    struct stat st = {}, stream = {};
    if (stat(Path.c_str(), &st) != 0 || NullDevice(st))
        return false;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (fstat(fd, &stream) == 0 && SameId(st, stream))
            return true;
    return false;
}

} // namespace PortRules
