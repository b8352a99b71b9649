// The trace's file and clock on POSIX: see port/trace_file.h.
#include <port/trace_file.h>

#include <platform/error_text.h>
#include <platform/process.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace PortRules::TraceFile {
namespace {

// Descriptor of the open trace file, or -1 when none is open; Open sets it, Close puts it back to
// -1.
int fd = -1;

// Writes all of `text`, resuming after signals; 0, or the error that stopped it.
int WriteFully(int to, const std::string &text) {
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(to, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 has made no progress, so it is reported as ENOSPC rather than
        // retried forever.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // For example, 2 s and 5 ns gives 2000000005.
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

const char *ClockName() {
    return "CLOCK_MONOTONIC";
}

std::string Open(const std::string &path) {
    // There is no O_TRUNC, so existing contents stay until Empty is called. O_NONBLOCK keeps the
    // open from waiting on a FIFO with no reader, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (opened < 0)
        return Platform::ErrorText(errno);
    opened = Platform::AboveStandardStreams(opened);
    if (opened < 0)
        return Platform::ErrorText(errno);
    struct stat st = {};
    // The kind is checked on the opened descriptor, so a path that changed before the open is
    // still refused.
    if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(opened);
        return "not a regular file";
    }
    fd = opened;
    return "";
}

bool IsOpen() {
    return fd >= 0;
}

bool Is(const std::string &path) {
    struct stat other = {}, self = {};
    return fd >= 0 && stat(path.c_str(), &other) == 0 && fstat(fd, &self) == 0 &&
           other.st_dev == self.st_dev && other.st_ino == self.st_ino;
}

std::string Empty() {
    return ftruncate(fd, 0) == 0 ? "" : Platform::ErrorText(errno);
}

std::string Write(const std::string &text) {
    int error = WriteFully(fd, text);
    return error == 0 ? "" : Platform::ErrorText(error);
}

std::string Close() {
    int result = close(fd);
    // The descriptor is forgotten even when close fails.
    fd = -1;
    return result == 0 ? "" : Platform::ErrorText(errno);
}

std::string CheckKind(const std::string &path) {
    struct stat st = {};
    // A path that cannot be stat'd, such as one not made yet, passes.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return "not a regular file";
    return "";
}

void Report(const std::string &text) {
    // Write errors are ignored here.
    WriteFully(STDERR_FILENO, text);
}

} // namespace PortRules::TraceFile
