// What the port's rules know of a device on POSIX: the device map, the
// device's identity and kind, the program's own files, and causes in words.
// See port/device.h.
#include <port/device.h>
#include <port/errors.h>

#include <platform/devmap.h>
#include <platform/socket_port.h>

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortRules {
namespace {

constexpr unsigned kLinePrinterMajor = 6;

// Regular files and FIFOs first; anything else that is not a character device (a block device, a
// folder, a socket) is Other. Character devices go by major number: 137 gives PseudoTerminal, 6
// LinePrinter, 4 Tty, and an unlisted one such as 10 gives Device.
TKind KindOf(const struct stat &st) {
    if (S_ISREG(st.st_mode))
        return TKind::File;
    if (S_ISFIFO(st.st_mode))
        return TKind::Fifo;
    if (!S_ISCHR(st.st_mode))
        return TKind::Other;
    const unsigned number = major(st.st_rdev);
    if ((number >= 136 && number < 144) || number == 3) // Unix98 or legacy pseudo-terminals
        return TKind::PseudoTerminal;
    if (number == kLinePrinterMajor)
        return TKind::LinePrinter;
    // The serial drivers: 8250 and the like, USB adapters (ttyUSB, ttyACM)
    if (number == 4 || number == 188 || number == 166 || number == 204)
        return TKind::Tty;
    return TKind::Device;
}

bool SameId(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Major 1, minor 3: the numbers of /dev/null on Linux, whatever name the node has.
bool NullDevice(const struct stat &st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// A relative path is first made absolute from the working folder. When realpath cannot resolve the
// whole path, the parent is resolved recursively and the last name appended. For "/tmp/new/file"
// with only /tmp existing: the parent "/tmp/new" resolves to "/tmp" plus "new", then "file" is
// joined, giving "/tmp/new/file".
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
    // Trailing slashes are dropped so that rfind finds the parent's slash; the size check keeps
    // "/" itself.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string last = path.substr(slash + 1);
    std::string base = Resolve(slash == 0 ? "/" : path.substr(0, slash), depth + 1);
    // Cleared so that joining gives "/x" rather than "//x".
    if (base == "/")
        base.clear();
    if (last == "." || last.empty())
        return base.empty() ? "/" : base;
    // ".." removes the last name of the already resolved base; at the root it stays "/".
    if (last == "..") {
        const std::size_t up = base.rfind('/');
        return up == std::string::npos || up == 0 ? "/" : base.substr(0, up);
    }
    std::string joined = base + "/" + last;
    char link[PATH_MAX];
    const ssize_t n = readlink(joined.c_str(), link, sizeof link - 1);
    // A link whose target is missing is followed; a relative target is taken from the link's own
    // folder. The depth limit ends chains of links that point at each other.
    if (n > 0 && depth < 40) { // a link to what does not exist yet
        std::string target(link, static_cast<std::size_t>(n));
        return Resolve(target[0] == '/' ? target : base + "/" + target, depth + 1);
    }
    return joined;
}

// "does not exist" and the like read after the name; other words after a colon.
std::string Say(const TDevice &device, const std::string &words) {
    // For "LPT1" mapped to /dev/lp0: "LPT1 (/dev/lp0) is a folder, not a device", but "LPT1
    // (/dev/lp0): permission denied".
    if (words.rfind("is ", 0) == 0 || words.rfind("does ", 0) == 0)
        return device.Shown() + " " + words;
    return device.Shown() + ": " + words;
}

} // namespace

// The name alone when there is no path or the path is the name itself, else "Name (Path)".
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
    // The first address gives ClaimKey and the rest go to MoreClaimKeys. A path that does not
    // parse or resolve still yields Kind Network, with no claim keys; the resolve failure is not
    // kept.
    if (mapped.Network) {
        // Claimed by each address the name resolves to now; one that does not resolve fails
        // to open, and needs no claim.
        Platform::TSocketTarget target;
        Platform::TSocketFailure failure;
        if (Platform::ParseSocketPath(device.Path, target))
            for (const auto &address : Platform::ResolveSocket(target, failure)) {
                std::string key = "tcp." + Platform::AddressText(address);
                if (device.ClaimKey.empty())
                    device.ClaimKey = key;
                else
                    device.MoreClaimKeys.push_back(key);
            }
        device.Kind = TKind::Network;
        return device;
    }
    struct stat st = {};
    // A path that cannot be reached by stat returns before Kind and ClaimKey are set.
    if (device.Path.empty() || stat(device.Path.c_str(), &st) != 0)
        return device;
    device.Kind = KindOf(st);
    // Devices are keyed by major and minor, so that two nodes or links for one device share a
    // claim: major 4, minor 64 gives "dev.4.64". Other files are keyed by file system and inode.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        device.ClaimKey =
            "dev." + std::to_string(major(st.st_rdev)) + "." + std::to_string(minor(st.st_rdev));
    else
        device.ClaimKey = "file." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
    return device;
}

// An empty result accepts the port; a path stat cannot reach, or the null device, is never refused
// here.
std::string RefuseAsPort(const TDevice &Device, const std::string &ImagePath) {
    struct stat port = {};
    if (stat(Device.Path.c_str(), &port) != 0 || NullDevice(port))
        return "";
    if (!ImagePath.empty() && SameFile(Device.Path, ImagePath))
        return "is the firmware image itself";
    struct stat stream = {};
    if (fstat(STDOUT_FILENO, &stream) == 0 && SameId(port, stream))
        return "is the program's own standard output";
    if (fstat(STDERR_FILENO, &stream) == 0 && SameId(port, stream))
        return "is the program's own standard error";
    return "";
}

// False for pseudo-terminals, other character devices and Other.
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

// An empty cause means nothing is added to the report.
std::string CauseOf(const TDevice &Device, DWORD Error) {
    switch (Error) {
    case ERROR_SUCCESS:
    case ERROR_OPERATION_ABORTED: // the interruption says it
        return "";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
        if (Device.Path.empty())
            return Device.Name + " is mapped to no device (its DOSDEV_ variable is empty)";
        std::string cause = Say(Device, "does not exist");
        std::string where = WherePrintersAre();
        return where.empty() ? cause : cause + "\n" + where;
    }
    case ERROR_ACCESS_DENIED: {
        struct stat st = {};
        const bool exists = stat(Device.Path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            return Say(Device, "is a folder, not a device");
        // The group hint is added only when the device's group is not root's and has write
        // permission (020), so that joining that group would help.
        if (exists && access(Device.Path.c_str(), W_OK) != 0) {
            std::string cause = Say(Device, "permission denied");
            group entry = {}, *g = nullptr;
            char names[4096]; // getgrgid_r: getgrgid's buffer is shared with other threads
            if (getgrgid_r(st.st_gid, &entry, names, sizeof names, &g) == 0 && g &&
                st.st_gid != 0 && (st.st_mode & 020))
                cause += std::string("; members of the group ") + g->gr_name + " may use it";
            return cause;
        }
        // A path that exists and is writable yet refused, or one that cannot be reached by stat at
        // all, is taken to be held elsewhere.
        return Say(Device, "is held by another program or run");
    }
    case ERROR_DEVICE_NOT_CONNECTED:
        if (Device.Kind == TKind::Fifo)
            return Say(Device, "is a FIFO that nothing reads (no printer is listening)");
        return Say(Device, ErrorWords(Error));
    default: {
        // ErrorWords first; when it has none, ErrorResult gives the words.
        std::string words = ErrorWords(Error);
        return Say(Device, words.empty() ? ErrorResult(Error) : words);
    }
    }
}

// When both exist, they are the same when their file system and inode match. When only one exists,
// they are not the same. When neither exists, canonical paths are compared, so two names of one
// file not yet made match.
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

// The null device is left out, so output sent to /dev/null is not mistaken for a port at
// /dev/null.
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
