// printer-sim: receives a firmware download as the printer does and says whether it is right.
#include "decoder.hpp"
#include "line.hpp"
#include "options.hpp"
#include "report.hpp"
#include "session.hpp"
#include "signals.hpp"
#include "socket_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef PRINTER_SIM_VERSION
#define PRINTER_SIM_VERSION "0"
#endif

namespace {

using namespace printer;

constexpr int exit_verified = 0;
constexpr int exit_wrong = 1;
constexpr int exit_cannot_start = 2;

// The sim cannot start: the text says why (exit 2).
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::chrono::nanoseconds to_ns(double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// A file's identity: two spellings of one file (a relative path, a link, /proc/self/fd/N) have
// the same.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &) const = default;
};

FileId id_of(const struct stat &st) {
    return {st.st_dev, st.st_ino};
}

std::optional<FileId> id_of_path(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return id_of(st);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor over (to a FILE).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens a file the sim reads (`what` names it in messages); refuses a directory.
Fd open_input(const std::string &path, const std::string &what, struct stat &st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw StartError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw StartError("cannot read " + what + " " + path + ": it is a directory");
    return fd;
}

// The expected image, whole: a file or a pipe. Reads at most one byte more than the largest
// image, enough for the decoder to say that it is too large.
std::vector<std::uint8_t> read_expected_image(const std::string &path, FileId &id) {
    struct stat st {};
    Fd fd = open_input(path, "the expected image", st);
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw StartError("cannot read the expected image " + path + ": not a file or a pipe");
    id = id_of(st);
    std::vector<std::uint8_t> bytes;
    const std::size_t limit = static_cast<std::size_t>(max_image_size) + 1;
    std::uint8_t buffer[65536];
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw StartError("cannot read the expected image " + path + ": " +
                             std::strerror(errno));
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// A file the sim reads or owns, by identity, that --save-image must not overwrite.
struct Guarded {
    std::optional<FileId> id;
    std::string what;
};

// Opens --save-image for writing, refusing a file in `guarded` by any spelling, and empties it
// only then.
std::FILE *open_save_image(const std::string &path, const std::vector<Guarded> &guarded) {
    auto refuse_if_guarded = [&](const std::optional<FileId> &id) {
        for (const Guarded &g : guarded)
            if (id && g.id && *id == *g.id)
                throw StartError("--save-image " + path + " is " + g.what +
                                 ": it would be overwritten");
    };
    // Checked before opening too: opening the line's own FIFO or device would be a sender.
    refuse_if_guarded(id_of_path(path));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        throw StartError("cannot write " + path + ": " + std::strerror(errno));
    refuse_if_guarded(id_of(st));
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)
        throw StartError("cannot empty " + path + ": " + std::strerror(errno));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE *out = ::fdopen(fd.get(), "wb");
    if (!out)
        throw StartError("cannot write " + path + ": " + std::strerror(errno));
    fd.release();
    return out;
}

std::unique_ptr<Line> open_line(const Options &options, const DecoderOptions &decoder_options) {
    switch (options.mode) {
    case Mode::pty:
        return open_pty_line(options.link, options.transparent);
    case Mode::fifo:
        return open_fifo_line(options.fifo);
    case Mode::device:
        return open_serial_line(options.device, serial_gap(decoder_options.min_pause),
                                options.held_status);
    case Mode::listen:
        return open_socket_line(options.listen, options.receive_buffer);
    case Mode::decode:
        break;
    }
    throw StartError("no line to open for --decode");
}

ReceptionSettings reception_settings(const Options &options, const Line &line) {
    ReceptionSettings settings;
    if (options.timeout)
        settings.timeout = to_ns(*options.timeout);
    settings.linger = to_ns(options.linger);
    settings.rate = options.rate;
    settings.stall = options.stall;
    if (options.stall_for)
        settings.stall_for = to_ns(*options.stall_for);
    settings.hangup = options.hangup;
    settings.on_ready = [&line] { std::cout << "ready: " << line.device() << std::endl; };
    if (options.events)
        settings.on_event = [](const std::string &event) {
            std::cout << "event: " << event << std::endl;
        };
    return settings;
}

int run(const Options &options) {
    DecoderOptions decoder_options;
    decoder_options.min_pause = to_ns(options.min_pause);
    decoder_options.check_pause = options.mode != Mode::decode;
    std::vector<Guarded> guarded;

    std::vector<std::uint8_t> expected;
    if (!options.expect_image.empty()) {
        FileId id;
        expected = read_expected_image(options.expect_image, id);
        decoder_options.expected_image = std::span<const std::uint8_t>(expected);
        guarded.push_back({id, "the expected image"});
    }
    std::optional<Fd> capture;
    if (options.mode == Mode::decode) {
        struct stat st {};
        capture.emplace(open_input(options.decode, "the capture", st));
        // A capture ends: a device (/dev/zero, a tty) would be read for ever.
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
            throw StartError("cannot read the capture " + options.decode +
                             ": not a file or a pipe");
        guarded.push_back({id_of(st), "the capture being decoded"});
    }

    // The ending signals wait until the reception watches them, so that a line set up is
    // always put back (a serial device's settings, the link, the FIFO); a crash puts it back
    // before the process dies.
    std::unique_ptr<Line> line;
    if (!capture) {
        block_ending_signals();
        release_on_crash(release_lines_in_crash);
        try {
            line = open_line(options, decoder_options);
        } catch (const LineError &e) {
            throw StartError(e.what());
        }
        guarded.push_back({id_of_path(line->device()), "the line the sim receives on"});
    }

    std::FILE *image_out = nullptr;
    if (!options.save_image.empty()) {
        // The sim's own output too, when it is a file or a pipe (a terminal or /dev/null may
        // well be both).
        for (const auto &[fd, what] : {std::pair{STDOUT_FILENO, "the sim's own output"},
                                       std::pair{STDERR_FILENO, "the sim's own error output"}}) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
                guarded.push_back({id_of(st), what});
        }
        image_out = open_save_image(options.save_image, guarded);
        decoder_options.image_sink = [image_out](std::span<const std::uint8_t> bytes) {
            std::fwrite(bytes.data(), 1, bytes.size(), image_out);
        };
    }
    StreamDecoder decoder(decoder_options);
    ReportContext context;
    context.min_pause_seconds = options.min_pause;
    context.pause_tolerance_seconds =
        std::chrono::duration<double>(decoder_options.pause_tolerance).count();
    context.pause_checked = decoder_options.check_pause;

    if (capture) {
        if (!decode_capture(capture->get(), decoder))
            throw StartError("error reading the capture " + options.decode + ": " +
                             std::strerror(errno));
        context.ending = decoder.failed() ? Ending::failed : Ending::complete;
    } else {
        context.ending = run_line(*line, decoder, reception_settings(options, *line));
        line.reset(); // put back before the report, which may be read as the sign of the end
    }

    if (image_out && std::fclose(image_out) != 0)
        std::cerr << "printer-sim: error writing " << options.save_image << "\n";
    const Report report = decoder.report();
    std::cout << (options.json ? format_json(report, context) : format_text(report, context));
    std::cout.flush();
    return report.verified ? exit_verified : exit_wrong;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.options) {
        std::cerr << "printer-sim: " << parsed.error << "\n" << usage_text();
        return exit_cannot_start;
    }
    if (parsed.options->help) {
        std::cout << usage_text();
        return exit_verified;
    }
    if (parsed.options->version) {
        std::cout << "printer-sim " PRINTER_SIM_VERSION "\n";
        return exit_verified;
    }
    try {
        return run(*parsed.options);
    } catch (const StartError &e) {
        std::cerr << "printer-sim: " << e.what() << "\n";
        return exit_cannot_start;
    }
}
