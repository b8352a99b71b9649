// The claim on POSIX: a lock file in the system's lock folder under flock,
// which every process on the machine sees (in any network namespace), beside a
// socket bound in the abstract namespace, which needs no folder. See
// port/claim.h.
#include <port/claim.h>

#include <platform/process.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace PortRules {

// The socket's and the lock file's descriptors (-1: none) and the lock file's path.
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

// The lock file, locked: its descriptor, or -1 (`error` ERROR_ACCESS_DENIED
// when another process holds it, else 0: no usable folder).
int LockFile(const std::string &path, DWORD &error) {
    error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) // another user's file
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        fd = Platform::AboveStandardStreams(fd);
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
            close(fd);
            return -1;
        }
        // The holder before us may have removed the file we opened: then
        // the lock is on nothing anyone sees, and we start again.
        struct stat opened = {}, named = {};
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            char pid[16]; // the convention of lock files: the holder's number
            int n = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
            if (ftruncate(fd, 0) == 0 && write(fd, pid, size_t(n)) < 0) {
                // a read-only lock file (another user's) keeps its old number
            }
            return fd;
        }
        close(fd);
    }
    return -1;
}

} // namespace

DWORD TClaim::Take(const std::string &Key) {
    Release();
    const std::string name = FileName(Key);
    DWORD error = ERROR_SUCCESS;
    int socketFd = BindSocket("fwdownload-claim/" + name, error);
    if (error != ERROR_SUCCESS)
        return error;
    int lockFd = -1;
    std::string path;
    if (const char *folder = LockFolder()) {
        path = std::string(folder) + "/fwdownload." + name + ".lock";
        lockFd = LockFile(path, error);
        if (error != ERROR_SUCCESS) {
            if (socketFd >= 0)
                close(socketFd);
            return error;
        }
    }
    if (socketFd < 0 && lockFd < 0)
        return ERROR_NOT_SUPPORTED; // no means to claim anything
    key_ = Key;
    hold_.reset(new THold{socketFd, lockFd, lockFd >= 0 ? path : std::string()});
    return ERROR_SUCCESS;
}

void TClaim::TLetGo::operator()(THold *Hold) const {
    if (Hold->LockFd >= 0) {
        unlink(Hold->LockFile.c_str()); // while still locked: see LockFile
        close(Hold->LockFd);
    }
    if (Hold->SocketFd >= 0)
        close(Hold->SocketFd);
    delete Hold;
}

} // namespace PortRules
