// TMemoryStream's loading from a file over POSIX.
#include <Classes.hpp>

#include <platform/interrupt.h>
#include <platform/load_block.h>
#include <port/trace.h>

#include <cerrno>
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

} // namespace

bool TMemoryStream::LoadFromFile(const AnsiString &FileName, __int64 MaxSize) {
    Clear();
    int fd;
    do {
        if (Platform::Interrupted())
            throw EAbort();
        fd = open(FileName.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Platform::CannotOpenFile(FileName);
    TFile file(fd);
    struct stat before = {};
    if (fstat(fd, &before) != 0 || S_ISDIR(before.st_mode))
        Platform::CannotOpenFile(FileName);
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
                Platform::CannotOpenFile(FileName);
            continue;
        }
        if (!block.Took(n))
            return false;
    }
    struct stat after = {};
    if (S_ISREG(before.st_mode) && (fstat(fd, &after) != 0 || !SameFile(before, after) ||
                                    (sized && block.Size() != before.st_size)))
        Platform::FileChanged(FileName);

    size_ = block.Size();
    memory_ = block.Release();
    PortRules::TraceImage(FileName.c_str(), memory_, size_);
    return true;
}
