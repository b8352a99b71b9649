// The trace of the port calls (FWDOWNLOAD_TRACE): its lines and its rules, the
// same on every system; the file and the clock are the system's
// (port/trace_file.h). Lines are built by appending to one buffer; once the
// head is written, each is written as it happens, so that a run ended from
// outside (taskkill /F, SIGKILL) leaves its trace up to its last call.
#include <port/claim.h>
#include <port/device.h>
#include <port/errors.h>
#include <port/image.h>
#include <port/trace.h>
#include <port/trace_file.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace PortRules {

namespace TraceDetail {
bool on = false;
} // namespace TraceDetail

namespace {

constexpr std::size_t kLineRoom = 4096;

struct TTrace {
    std::string path;
    std::string buffer;
    // The lines before the image is loaded are held back, so that the first
    // lines say what ran; they follow the image's lines. The file is made
    // only then.
    std::string version, imagePath, printer;
    std::vector<std::string> ports; // every device the port opened, or tried to
    bool headed = false;
    std::string failure; // why the trace stopped early, reported at the end
    TClaim claim;        // no other run writes the same trace meanwhile
};

TTrace trace;

// Control characters shown as \xNN: a name or path never acts on the terminal or the file.
void AppendPrintable(std::string &out, const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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

// Stops the trace; the reason is reported once, at the end.
void Stop(const std::string &why) {
    if (trace.failure.empty())
        trace.failure = why;
    TraceDetail::on = false;
}

void WriteOut() {
    if (trace.failure.empty()) {
        std::string error = TraceFile::Write(trace.buffer);
        if (!error.empty())
            Stop("cannot be written: " + error);
    }
    trace.buffer.clear();
}

// Starts a line at `ns` and returns the buffer to append to.
std::string &Line(std::int64_t ns) {
    AppendTime(trace.buffer, ns);
    return trace.buffer;
}

void LineDone() {
    if (trace.headed)
        WriteOut();
}

void Report(const std::string &what) {
    std::string text = "fwdownload: trace ";
    AppendPrintable(text, trace.path);
    text += ": " + what + "; the download goes on without it\n";
    TraceFile::Report(text);
}

// Why the trace's file may not be written now, or "": it names the image or a
// port, or has become something else than a regular file.
std::string Refusal() {
    if (SameFile(trace.path, trace.imagePath))
        return "it is the image";
    for (const std::string &port : trace.ports)
        if (SameFile(trace.path, port))
            return "it is the port";
    if (IsStandardStream(trace.path))
        return "it is the program's standard output or error";
    return TraceFile::CheckKind(trace.path);
}

// Makes the file and puts the lines that say what ran before the ones held back.
void Head(const std::string &image) {
    std::string head = "# fwdownload " + trace.version + ": a trace of the port calls\n";
    head += "# image: ";
    AppendPrintable(head, trace.imagePath);
    head += "\n" + image;
    if (!trace.printer.empty())
        head += "# printer: " + trace.printer + "\n";
    head += "# times: ";
    head += TraceFile::ClockName();
    head += " seconds; durations in microseconds\n";
    trace.buffer.insert(0, head);
    trace.headed = true;
    std::string why = Refusal();
    if (why.empty())
        why = TraceFile::Open(trace.path);
    // Checked again on the open file: the path may have changed meanwhile.
    if (why.empty() && Refusal().empty() && !TraceFile::Is(trace.imagePath)) {
        why = TraceFile::Empty();
        if (!why.empty())
            why = "cannot be written: " + why;
    } else if (why.empty()) {
        why = "it is the image or the port";
    }
    if (!why.empty()) {
        Stop(why);
        trace.buffer.clear();
        return;
    }
    WriteOut();
}

} // namespace

std::int64_t TraceNow() {
    return TraceFile::NowNs();
}

void TracePrinter(const std::string &who) {
    trace.printer = who;
}

void StartTrace(const std::string &version, const std::string &imagePath) {
    SetImagePath(imagePath);
    const char *path = std::getenv("FWDOWNLOAD_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    trace.path = path;
    trace.version = version;
    trace.imagePath = imagePath;
    std::string why = Refusal();
    if (why.empty()) {
        DWORD error = trace.claim.Take("trace " + CanonicalPath(trace.path));
        if (error == ERROR_ACCESS_DENIED)
            why = "another run is writing it";
        else if (error != ERROR_SUCCESS)
            why = std::string("cannot be claimed: ") + ErrorWords(error);
    }
    if (!why.empty()) {
        Report(why);
        return;
    }
    trace.buffer.reserve(kLineRoom);
    TraceDetail::on = true;
}

void StopTrace(int status) {
    if (trace.path.empty())
        return;
    if (TraceDetail::on) {
        if (!trace.headed)
            Head("# size: not loaded\n");
    }
    if (TraceDetail::on) {
        trace.buffer += "# end: exit status ";
        AppendNumber(trace.buffer, static_cast<std::uint64_t>(status));
        trace.buffer += '\n';
        WriteOut();
    }
    TraceDetail::on = false;
    if (TraceFile::IsOpen()) {
        std::string error = TraceFile::Close();
        if (!error.empty())
            Stop("cannot be written: " + error);
    }
    trace.claim.Release();
    if (!trace.failure.empty())
        Report(trace.failure);
    trace.path.clear();
}

void TraceImage(const std::string &path, const void *bytes, std::int64_t size) {
    if (!TraceDetail::on)
        return;
    if (SameFile(trace.path, path)) {
        Stop("it is the image"); // before it was made or emptied
        return;
    }
    // Summed in pieces that a 32-bit sum cannot overflow (255 * 2^24 < 2^32):
    // that is what lets the compiler add many bytes at a time.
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

void TraceOpen(const char *name, const std::string &device, std::uint32_t error,
               std::int64_t startNs) {
    if (!TraceDetail::on)
        return;
    // A trace that is the port itself (a capture file, say) would write into
    // the download: it stops before it has made, emptied or written anything.
    if (!device.empty()) {
        trace.ports.push_back(device);
        if (SameFile(trace.path, device)) {
            Stop("it is the port");
            return;
        }
    }
    std::string &out = Line(startNs);
    out += "open ";
    AppendPrintable(out, name ? name : "(null)");
    out += " -> ";
    AppendPrintable(out, device.empty() ? std::string("(none)") : device);
    out += ": ";
    out += ErrorResult(error);
    AppendDuration(out, TraceNow() - startNs);
    LineDone();
}

// The line most of a trace is made of, built in place.
void TraceWrite(std::uint32_t size, std::uint32_t taken, std::uint32_t error,
                std::int64_t startNs) {
    if (!TraceDetail::on)
        return;
    const std::int64_t end = TraceNow();
    if (error != 0 || taken != size) {
        std::string &out = Line(startNs);
        out += "write ";
        AppendNumber(out, size);
        out += ": took ";
        AppendNumber(out, taken);
        out += ", ";
        out += ErrorResult(error);
        AppendDuration(out, end - startNs);
        LineDone();
        return;
    }
    char line[128];
    char *p = line;
    auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
    auto number = [&p](std::uint64_t value) { p = std::to_chars(p, p + 24, value).ptr; };
    p = PutTime(p, startNs);
    put("write ");
    number(size);
    put(": took ");
    number(taken);
    put(", ok (");
    number(static_cast<std::uint64_t>(end > startNs ? end - startNs : 0) / 1000);
    put(" us)\n");
    trace.buffer.append(line, static_cast<std::size_t>(p - line));
    LineDone();
}

void TracePurge(std::uint32_t flags) {
    if (!TraceDetail::on)
        return;
    std::string &out = Line(TraceNow());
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
    std::string &out = Line(TraceNow());
    if (drained) {
        out += "close: drained\n";
    } else {
        out += "close: not drained, ";
        out += ErrorResult(error);
        out += '\n';
    }
    if (trace.headed)
        WriteOut(); // each connection on disk as it ends
}

void TraceConnected(const std::string &address) {
    if (!TraceDetail::on)
        return;
    std::string &out = Line(TraceNow());
    out += "connected to ";
    AppendPrintable(out, address);
    out += '\n';
    LineDone();
}

void TraceCause(const std::string &cause) {
    if (!TraceDetail::on || cause.empty())
        return;
    std::string &out = Line(TraceNow());
    out += "cause: ";
    AppendPrintable(out, cause);
    out += '\n';
    LineDone();
}

} // namespace PortRules
