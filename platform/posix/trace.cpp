// The trace of the port calls (FWDOWNLOAD_TRACE). Lines are built by appending to one buffer
// and written in large pieces: the largest image makes some 330000 write lines.
#include <platform/trace.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

namespace TraceDetail {
bool on = false;
} // namespace TraceDetail

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

struct TTrace {
    int fd = -1;
    std::string path;
    std::string buffer;
    // The lines before the image is loaded are held back, so that the first lines say what
    // ran; they follow the image's lines.
    std::string version, imagePath;
    bool headed = false;
    std::string failure; // why the trace stopped early, reported at the end
};

TTrace trace;

// Control characters shown as \xNN: a name or path never acts on the terminal or the file.
void AppendPrintable(std::string &out, const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void AppendNumber(std::string &out, std::uint64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Seconds with microseconds and a blank, e.g. "1234.005678 ", at `p`; returns the end.
char *PutTime(char *p, std::int64_t ns) {
    const std::uint64_t us = static_cast<std::uint64_t>(ns < 0 ? 0 : ns) / 1000;
    p = std::to_chars(p, p + 24, us / 1000000).ptr;
    char fraction[8] = {'.', '0', '0', '0', '0', '0', '0', ' '};
    std::uint64_t f = us % 1000000;
    for (int i = 6; i >= 1; --i, f /= 10)
        fraction[i] = static_cast<char>('0' + f % 10);
    return std::copy(fraction, fraction + sizeof fraction, p);
}

void AppendTime(std::string &out, std::int64_t ns) {
    char text[40];
    out.append(text, static_cast<std::size_t>(PutTime(text, ns) - text));
}

void AppendDuration(std::string &out, std::int64_t ns) {
    out += " (";
    AppendNumber(out, static_cast<std::uint64_t>(ns < 0 ? 0 : ns) / 1000);
    out += " us)\n";
}

const char *ErrorName(std::uint32_t error) {
    switch (error) {
    case 2:
        return "file not found";
    case 3:
        return "path not found";
    case 4:
        return "too many open files";
    case 5:
        return "access denied";
    case 6:
        return "invalid handle";
    case 8:
        return "not enough memory";
    case 31:
        return "general failure";
    case 53:
        return "network path not found";
    case 64:
        return "connection reset";
    case 87:
        return "invalid parameter";
    case 109:
        return "broken pipe";
    case 112:
        return "disk full";
    case 121:
        return "connection timed out";
    case 123:
        return "invalid name";
    case 995:
        return "aborted";
    case 1117:
        return "I/O device error";
    case 1167:
        return "device not connected";
    case 1225:
        return "connection refused";
    case 1231:
        return "network unreachable";
    case 1232:
        return "host unreachable";
    case 1460:
        return "timeout";
    default:
        return "error";
    }
}

void AppendResult(std::string &out, std::uint32_t error) {
    if (error == 0) {
        out += "ok";
        return;
    }
    out += "error ";
    AppendNumber(out, error);
    out += " (";
    out += ErrorName(error);
    out += ')';
}

// Stops the trace; the reason is reported once, at the end.
void Stop(const std::string &why) {
    if (trace.failure.empty())
        trace.failure = why;
    TraceDetail::on = false;
}

// Writes all of `text`, resuming after signals; 0, or the error that stopped it.
int WriteFully(int fd, const std::string &text) {
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

void WriteOut() {
    if (trace.failure.empty()) {
        if (int error = WriteFully(trace.fd, trace.buffer))
            Stop(std::string("cannot be written: ") + std::strerror(error));
    }
    trace.buffer.clear();
}

// Starts a line at `ns` and returns the buffer to append to.
std::string &Line(std::int64_t ns) {
    AppendTime(trace.buffer, ns);
    return trace.buffer;
}

void LineDone() {
    if (trace.headed && trace.buffer.size() >= kFlushAt)
        WriteOut();
}

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Puts the lines that say what ran before the ones held back.
void Head(const std::string &image) {
    std::string head = "# fwdownload " + trace.version + ": a trace of the port calls\n";
    head += "# image: ";
    AppendPrintable(head, trace.imagePath);
    head += "\n" + image;
    head += "# times: CLOCK_MONOTONIC seconds; durations in microseconds\n";
    trace.buffer.insert(0, head);
    trace.headed = true;
    if (ftruncate(trace.fd, 0) != 0) // emptied only now: see TTraceOpen::Device
        Stop(std::string("cannot be written: ") + std::strerror(errno));
    WriteOut();
}

void Report(const std::string &what) {
    std::string text = "fwdownload: trace ";
    AppendPrintable(text, trace.path);
    text += ": " + what + "; the download goes on without it\n";
    WriteFully(STDERR_FILENO, text);
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` is the trace's own file.
bool IsTrace(const std::string &path) {
    struct stat other = {}, self = {};
    return stat(path.c_str(), &other) == 0 && fstat(trace.fd, &self) == 0 && SameFile(other, self);
}

} // namespace

void StartTrace(const std::string &version, const std::string &imagePath) {
    const char *path = std::getenv("FWDOWNLOAD_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    trace.path = path;
    // Only a regular file: a device here could be the port itself, which the trace never
    // touches (not even by opening it).
    struct stat st = {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        Report("not a regular file");
        return;
    }
    struct stat image = {};
    if (stat(imagePath.c_str(), &image) == 0 && stat(path, &st) == 0 && SameFile(st, image)) {
        Report("it is the image");
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        Report(std::strerror(errno));
        return;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Report("not a regular file");
        return;
    }
    trace.fd = fd;
    trace.version = version;
    trace.imagePath = imagePath;
    trace.buffer.reserve(kFlushAt + 4096);
    TraceDetail::on = true;
}

void StopTrace(int status) {
    if (trace.fd < 0)
        return;
    if (TraceDetail::on) {
        if (!trace.headed)
            Head("# size: not loaded\n");
        trace.buffer += "# end: exit status ";
        AppendNumber(trace.buffer, static_cast<std::uint64_t>(status));
        trace.buffer += '\n';
        WriteOut();
    }
    TraceDetail::on = false;
    if (close(trace.fd) != 0)
        Stop(std::string("cannot be written: ") + std::strerror(errno));
    trace.fd = -1;
    if (!trace.failure.empty())
        Report(trace.failure);
}

void TraceImage(const std::string &path, const void *bytes, std::int64_t size) {
    if (!TraceDetail::on)
        return;
    if (IsTrace(path)) {
        Stop("it is the image"); // before it was emptied
        return;
    }
    // Summed in pieces that a 32-bit sum cannot overflow (255 * 2^24 < 2^32): that is what
    // lets the compiler add many bytes at a time.
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::uint32_t sum = 0;
    for (std::int64_t at = 0; at < size;) {
        const std::int64_t end = std::min<std::int64_t>(size, at + (std::int64_t(1) << 24));
        std::uint32_t piece = 0;
        for (; at < end; ++at)
            piece += p[at];
        sum += piece;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string image;
    if (path != trace.imagePath || trace.headed) {
        image += "# loaded: ";
        AppendPrintable(image, path);
        image += '\n';
    }
    image += "# size: ";
    AppendNumber(image, static_cast<std::uint64_t>(size));
    image += " bytes\n# checksum: ";
    for (int shift = 12; shift >= 0; shift -= 4)
        image += hex[(sum >> shift) & 0xF];
    image += '\n';
    if (!trace.headed) {
        Head(image);
        return;
    }
    trace.buffer += image; // a second load: said where it happened
    LineDone();
}

TTraceOpen::TTraceOpen(const char *name, const std::uint32_t &error)
    : name_(name), error_(error), start_(TraceDetail::on ? NowNs() : 0) {}

// A trace that is the port itself (a capture file, say) would write into the download: it
// stops before it has written, or emptied, anything.
void TTraceOpen::Device(const std::string &path) {
    if (!TraceDetail::on)
        return;
    device_ = path;
    if (IsTrace(path))
        Stop("it is the port");
}

TTraceOpen::~TTraceOpen() {
    if (!TraceDetail::on)
        return;
    std::string &out = Line(start_);
    out += "open ";
    AppendPrintable(out, name_ ? name_ : "(null)");
    out += " -> ";
    AppendPrintable(out, device_.empty() ? std::string("(none)") : device_);
    out += ": ";
    AppendResult(out, error_);
    AppendDuration(out, NowNs() - start_);
    LineDone();
}

std::int64_t TTraceWrite::Now() {
    return NowNs();
}

// The line most of a trace is made of, built in place: a write that the device took whole.
void TTraceWrite::Write() {
    const std::int64_t end = NowNs();
    if (error_ != 0 || taken_ != size_) {
        std::string &out = Line(start_);
        out += "write ";
        AppendNumber(out, size_);
        out += ": took ";
        AppendNumber(out, taken_);
        out += ", ";
        AppendResult(out, error_);
        AppendDuration(out, end - start_);
        LineDone();
        return;
    }
    char line[128];
    char *p = line;
    auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
    auto number = [&p](std::uint64_t value) { p = std::to_chars(p, p + 24, value).ptr; };
    p = PutTime(p, start_);
    put("write ");
    number(size_);
    put(": took ");
    number(taken_);
    put(", ok (");
    number(static_cast<std::uint64_t>(end > start_ ? end - start_ : 0) / 1000);
    put(" us)\n");
    trace.buffer.append(line, static_cast<std::size_t>(p - line));
    LineDone();
}

void TracePurge(std::uint32_t flags) {
    if (!TraceDetail::on)
        return;
    std::string &out = Line(NowNs());
    out += "purge";
    static const struct {
        std::uint32_t flag;
        const char *name;
    } names[] = {{1, " TXABORT"}, {2, " RXABORT"}, {4, " TXCLEAR"}, {8, " RXCLEAR"}};
    for (const auto &n : names)
        if (flags & n.flag)
            out += n.name;
    out += '\n';
    LineDone();
}

void TraceClose(bool drained, std::uint32_t error) {
    if (!TraceDetail::on)
        return;
    std::string &out = Line(NowNs());
    if (drained) {
        out += "close: drained\n";
    } else {
        out += "close: not drained, ";
        AppendResult(out, error);
        out += '\n';
    }
    if (trace.headed)
        WriteOut(); // each connection on disk as it ends
}

} // namespace Platform
