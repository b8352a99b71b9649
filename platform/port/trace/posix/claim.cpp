// The claim on POSIX: a lock file in the system's lock folder under flock,
// which every process on the machine sees (in any network namespace), beside a
// socket bound in the abstract namespace, which needs no folder. See
// port/claim.h.
#include <port/claim.h>

#include <platform/error_text.h>
#include <platform/process.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace PortRules {

// The socket's and the lock file's descriptors (-1: none) and the lock file's path, empty
// where the file is another user's: it stays at the release.
struct TClaim::THold {
    int SocketFd;
    int LockFd;
    std::string LockFile;
};

namespace {

// A name for `key` fit for a file or a socket: the key itself where it is
// plain and short, else its hash.
std::string FileName(const std::string &key) {
    bool plain = key.size() <= 64;
    for (char c : key)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
    if (plain)
        return key;
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (char c : key)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "h.%016llx", static_cast<unsigned long long>(hash));
    return text;
}

const char *LockFolder() {
    for (const char *folder : {"/run/lock", "/var/lock"}) {
        struct stat st = {};
        if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && access(folder, W_OK | X_OK) == 0)
            return folder;
    }
    return nullptr;
}

// The socket: -1 with `error` 0 when the name is taken elsewhere... or held.
int BindSocket(const std::string &name, DWORD &error) {
    error = ERROR_SUCCESS;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1; // no socket: the lock file alone
    fd = Platform::AboveStandardStreams(fd);
    if (fd < 0)
        return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2); // sun_path[0] == 0: abstract
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        if (errno == EADDRINUSE)
            error = ERROR_ACCESS_DENIED;
        close(fd);
        return -1;
    }
    return fd;
}

std::string ErrnoWords(const std::string &what, int error) {
    return what + " (" + Platform::ErrorText(error) + ")";
}

// What is wrong with the lock file at `path`, which could not be opened.
std::string OpenFailure(const std::string &path, int error) {
    struct stat st = {};
    if (error == ELOOP)
        return "is a symbolic link, which is never followed: remove it";
    if ((error == EACCES || error == EPERM) && lstat(path.c_str(), &st) == 0) {
        passwd entry = {}, *owner = nullptr;
        char names[4096]; // getpwuid_r: getpwuid's buffer is shared with other threads
        if (getpwuid_r(st.st_uid, &entry, names, sizeof names, &owner) != 0)
            owner = nullptr;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return "belongs to " +
               (owner ? std::string("user ") + owner->pw_name
                      : "uid " + std::to_string(st.st_uid)) +
               " and may not be read by this user (mode " + mode + "): remove it";
    }
    return ErrnoWords("cannot be opened", error);
}

// Something other than a regular file at `path`: its words, else "".
std::string NotAFile(const std::string &path) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link, which is never followed: remove it";
    return S_ISDIR(st.st_mode) ? "is a folder: remove it" : "is not a regular file: remove it";
}

// The lock file, locked: its descriptor, or -1 with `error` ERROR_ACCESS_DENIED
// when another process holds it, or ERROR_LOCK_FAILED with `cause` when the
// file there cannot serve as a lock. `owned` says whether this user owns it
// (only then is it written, and removed at the release). A link is never
// followed, nothing but a regular file is locked, and a file another user
// left is locked as it is, read-only.
int LockFile(const std::string &path, DWORD &error, std::string &cause, bool &owned) {
    error = ERROR_SUCCESS;
    auto unusable = [&](const std::string &what) {
        error = ERROR_LOCK_FAILED;
        cause = "its lock file " + path + " " + what;
        return -1;
    };
    const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (const std::string what = NotAFile(path); !what.empty())
            return unusable(what);
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path.c_str(), O_RDWR | flags);
            if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EISDIR))
                fd = open(path.c_str(), O_RDONLY | flags);
        }
        if (fd < 0 && errno == ENOENT)
            continue; // removed between the two openings
        if (fd < 0)
            return unusable(OpenFailure(path, errno));
        fd = Platform::AboveStandardStreams(fd);
        if (fd < 0)
            return unusable(ErrnoWords("cannot be kept open", errno));
        struct stat opened = {};
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            const bool folder = S_ISDIR(opened.st_mode);
            close(fd);
            return unusable(folder ? "is a folder: remove it" : "is not a regular file: remove it");
        }
        // The mode asked for, whatever the umask: the next user's run must be
        // able to open the file to lock it, should this run leave it behind.
        if (created && fchmod(fd, 0644) != 0) {
            const int saved = errno;
            unlink(path.c_str());
            close(fd);
            return unusable(ErrnoWords("cannot be made readable by all", saved));
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            close(fd);
            if (saved == EWOULDBLOCK) {
                error = ERROR_ACCESS_DENIED;
                return -1;
            }
            return unusable(ErrnoWords("cannot be locked", saved));
        }
        // The holder before us may have removed the file we opened: then
        // the lock is on nothing anyone sees, and we start again.
        struct stat named = {};
        if (lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            owned = opened.st_uid == geteuid();
            char pid[16]; // the convention of lock files: the holder's number
            int n = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
            if (owned && opened.st_nlink == 1 && ftruncate(fd, 0) == 0 &&
                write(fd, pid, size_t(n)) < 0) {
                // a number that cannot be written leaves the lock as good
            }
            return fd;
        }
        close(fd);
    }
    return unusable("keeps being replaced by another program");
}

} // namespace

DWORD TClaim::Take(const std::string &Key) {
    Release();
    failure_.clear();
    const std::string name = FileName(Key);
    DWORD error = ERROR_SUCCESS;
    int socketFd = BindSocket("fwdownload-claim/" + name, error);
    if (error != ERROR_SUCCESS)
        return error;
    int lockFd = -1;
    bool owned = false;
    std::string path;
    if (const char *folder = LockFolder()) {
        path = std::string(folder) + "/fwdownload." + name + ".lock";
        lockFd = LockFile(path, error, failure_, owned);
        if (error != ERROR_SUCCESS) {
            if (socketFd >= 0)
                close(socketFd);
            return error;
        }
    }
    if (socketFd < 0 && lockFd < 0)
        return ERROR_NOT_SUPPORTED; // no means to claim anything
    key_ = Key;
    hold_.reset(
        new THold{socketFd, lockFd, owned ? path : std::string()}); // another user's file stays
    return ERROR_SUCCESS;
}

void TClaim::TLetGo::operator()(THold *Hold) const {
    if (Hold->LockFd >= 0) {
        if (!Hold->LockFile.empty())
            unlink(Hold->LockFile.c_str()); // while still locked: see LockFile
        close(Hold->LockFd);
    }
    if (Hold->SocketFd >= 0)
        close(Hold->SocketFd);
    delete Hold;
}

} // namespace PortRules
