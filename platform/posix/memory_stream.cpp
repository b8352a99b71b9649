// TMemoryStream's store and its loading from a file.
#include <Classes.hpp>

#include <platform/interrupt.h>
#include <platform/trace.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr __int64 kFirstChunk = 1 << 16;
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

[[noreturn]] void CannotOpen(const AnsiString &name) {
    throw Exception("Cannot open file " + name);
}

[[noreturn]] void OutOfMemory() {
    throw EOutOfMemory("Out of memory while expanding memory stream");
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

TMemoryStream::~TMemoryStream() {
    std::free(memory_);
}

void TMemoryStream::Clear() {
    std::free(memory_);
    memory_ = nullptr;
    size_ = 0;
}

void TMemoryStream::LoadFromFile(const AnsiString &FileName) {
    LoadFromFile(FileName, std::numeric_limits<__int64>::max() - 1);
}

bool TMemoryStream::LoadFromFile(const AnsiString &FileName, __int64 MaxSize) {
    Clear();
    int fd;
    do {
        if (Platform::Interrupted())
            throw EAbort();
        fd = open(FileName.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        CannotOpen(FileName);
    TFile file(fd);
    struct stat before = {};
    if (fstat(fd, &before) != 0 || S_ISDIR(before.st_mode))
        CannotOpen(FileName);
    // A regular file whose size reads 0 may still have content (a /proc file):
    // like a pipe, it is read to its end, within the limit.
    bool sized = S_ISREG(before.st_mode) && before.st_size > 0;
    if (sized && before.st_size > MaxSize)
        return false;

    // A file of known size is read into a block of its own size, so the store
    // never holds the image twice; other sources grow the block as they go.
    __int64 capacity = sized ? before.st_size + 1 : kFirstChunk;
    __int64 size = 0;
    auto *block = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
    if (block == nullptr)
        OutOfMemory();
    struct Holder {
        char *&p;
        ~Holder() { std::free(p); }
    } holder{block};

    for (;;) {
        if (size == capacity) {
            if (size > MaxSize)
                return false;
            __int64 grown = capacity < (1 << 26) ? capacity * 2 : capacity + capacity / 2;
            if (grown > MaxSize)
                grown = MaxSize + 1; // one byte past the limit tells "too large"
            auto *larger = static_cast<char *>(std::realloc(block, static_cast<size_t>(grown)));
            if (larger == nullptr)
                OutOfMemory();
            block = larger;
            capacity = grown;
        }
        if (Platform::Interrupted())
            throw EAbort();
        // A pipe or a device may keep a read waiting: wait where an
        // interruption ends the wait.
        if (!S_ISREG(before.st_mode)) {
            pollfd ready = {fd, POLLIN, 0};
            if (Platform::InterruptiblePoll(&ready, 1, -1) < 0) {
                if (Platform::Interrupted())
                    throw EAbort();
                CannotOpen(FileName);
            }
        }
        ssize_t n =
            read(fd, block + size, static_cast<size_t>(std::min(capacity - size, kReadChunk)));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                CannotOpen(FileName);
            continue;
        }
        size += n;
        if (size > MaxSize)
            return false;
    }
    struct stat after = {};
    if (S_ISREG(before.st_mode) &&
        (fstat(fd, &after) != 0 || !SameFile(before, after) || (sized && size != before.st_size)))
        throw Exception("File " + FileName + " changed while it was being read");

    memory_ = block;
    block = nullptr;
    size_ = size;
    Platform::TraceImage(FileName.c_str(), memory_, size_);
    return true;
}
