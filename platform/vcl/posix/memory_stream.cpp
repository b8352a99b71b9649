// Reading the image over POSIX (platform/load_block.h).
#include <Classes.hpp>

#include <platform/error_text.h>
#include <platform/interrupt.h>
#include <platform/load_block.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most one read asks for: small enough that an interruption is seen
// within a tenth of a second even on slow storage.
constexpr __int64 kReadChunk = 1 << 18;

class TFile {
public:
    explicit TFile(int fd) : fd_(fd) {}
    ~TFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// "Cannot open file NAME" with the cause of `error`.
[[noreturn]] void CannotOpen(const AnsiString &name, int error) {
    AnsiString cause = name;
    if (name.empty())
        Platform::CannotOpenFile(name); // nothing to name

    if (error == ENOENT || error == ENOTDIR) {
        cause += " does not exist";
    } else if (error == EISDIR) {
        cause += " is a directory";
    } else {
        std::string words = Platform::ErrorText(error);
        if (!words.empty())
            words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
        cause += ": " + words;
    }
    Platform::CannotOpenFile(name, cause);
}

} // namespace

void Platform::CheckReadable(const AnsiString &FileName) {
    struct stat st = {};
    if (FileName.empty())
        CannotOpenFile(FileName);
    if (stat(FileName.c_str(), &st) != 0)
        CannotOpen(FileName, errno);
    if (S_ISDIR(st.st_mode))
        CannotOpen(FileName, EISDIR);
    // A regular file is opened and closed; anything else (a FIFO, whose writer
    // would lose its reader; a device, which may take an opening as a
    // connection) is only asked whether it may be read.
    if (S_ISREG(st.st_mode)) {
        int fd;
        do
            fd = open(FileName.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            CannotOpen(FileName, errno);
        close(fd);
    } else if (faccessat(AT_FDCWD, FileName.c_str(), R_OK, AT_EACCESS) != 0) {
        CannotOpen(FileName, errno);
    }
}

bool Platform::ReadWholeFile(const AnsiString &FileName, __int64 MaxSize, char *&bytes,
                             __int64 &size) {
    int fd;
    do {
        if (Platform::Interrupted())
            throw EAbort();
        fd = open(FileName.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        CannotOpen(FileName, errno);
    TFile file(fd);
    struct stat before = {};
    if (fstat(fd, &before) != 0)
        CannotOpen(FileName, errno);
    if (S_ISDIR(before.st_mode))
        CannotOpen(FileName, EISDIR);
    // A regular file whose size reads 0 may still have content (a /proc file):
    // like a pipe, it is read to its end, within the limit.
    bool sized = S_ISREG(before.st_mode) && before.st_size > 0;
    if (sized && before.st_size > MaxSize)
        return false;

    // A file of known size is read into a block of its own size, so the store
    // never holds the image twice; other sources grow the block as they go.
    Platform::TLoadBlock block(sized ? before.st_size : -1, MaxSize);
    for (;;) {
        if (Platform::Interrupted())
            throw EAbort();
        __int64 room = 0;
        char *into = block.Next(kReadChunk, room);
        // A pipe or a device may keep a read waiting: wait where an
        // interruption ends the wait.
        if (!S_ISREG(before.st_mode)) {
            pollfd ready = {fd, POLLIN, 0};
            if (Platform::InterruptiblePoll(&ready, 1, -1) < 0) {
                if (Platform::Interrupted())
                    throw EAbort();
                Platform::CannotOpenFile(FileName);
            }
        }
        ssize_t n = read(fd, into, static_cast<size_t>(room));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                CannotOpen(FileName, errno);
            continue;
        }
        if (!block.Took(n))
            return false;
    }
    struct stat after = {};
    if (S_ISREG(before.st_mode) && (fstat(fd, &after) != 0 || !SameFile(before, after) ||
                                    (sized && block.Size() != before.st_size)))
        Platform::FileChanged(FileName);

    size = block.Size();
    bytes = block.Release();
    return true;
}
