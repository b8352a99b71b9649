// The console on POSIX descriptors.
//
// A terminal whose output is stopped (Ctrl-S, a stalled SSH channel) or a pipe
// nobody reads must not hold the run: a write to it would block. The console
// therefore writes through a descriptor of its own, the same terminal or pipe
// reopened non-blocking; the inherited one shares its flags with the user's
// shell, which must never find O_NONBLOCK set on it. A socket takes each send
// non-blocking. Where a terminal cannot be reopened (one the user may not
// open), the console looks with poll before each write and leaves a write
// that blocks all the same to the next signal.
#include <platform/console.h>
#include <platform/error_text.h>
#include <platform/interrupt.h>
#include <platform/terminal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

class TStreamWriter {
public:
    explicit TStreamWriter(int fd) : fd_(fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
            how_ = kSocket; // send() can be told not to wait, call by call
        } else if (isatty(fd) == 1 || (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))) {
            std::string path = "/proc/self/fd/" + std::to_string(fd);
            own_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            how_ = own_ >= 0 ? kOwn : kPoll;
        } // else a file or a device: writes there do not wait for a person
    }
    ~TStreamWriter() {
        if (own_ >= 0)
            close(own_);
    }
    TStreamWriter(const TStreamWriter &) = delete;
    TStreamWriter &operator=(const TStreamWriter &) = delete;

    // Writes text; returns how much was taken. With `wait`, waits for room
    // until interrupted.
    size_t Write(const std::string &text, bool wait) {
        error_ = 0;
        size_t done = 0;
        while (done < text.size()) {
            if (how_ == kPoll && !Ready(wait && !Interrupted()))
                break;
            ssize_t n = Put(text.data() + done, text.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            // A held Ctrl-Z's SIGTTOU (a write from the background) recurs on
            // every try: the text waits instead.
            if (n < 0 && errno == EINTR && !Interrupted() && !SuspensionPending())
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait && !Interrupted() &&
                Ready(true))
                continue;
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                error_ = errno;
            else if (n == 0)
                error_ = EIO;
            break; // an error, an interruption, or no room now
        }
        return done;
    }

    // The error that ended the last Write, or 0.
    int Error() const { return error_; }

private:
    enum THow {
        kDirect, // the descriptor as given
        kOwn,    // a non-blocking descriptor of our own on the same terminal or pipe
        kSocket, // the given socket, each send non-blocking
        kPoll,   // the given descriptor, after poll says it takes output; a signal
                 // ends a write that blocks all the same
    };

    ssize_t Put(const char *data, size_t size) {
        switch (how_) {
        case kOwn:
            return write(own_, data, size);
        case kSocket:
            return send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        default:
            return write(fd_, data, size);
        }
    }

    // Whether the stream takes output now; with `wait`, waits until it does or
    // the run is interrupted.
    bool Ready(bool wait) {
        pollfd p = {own_ >= 0 ? own_ : fd_, POLLOUT, 0};
        int n = wait ? InterruptiblePoll(&p, 1, -1) : poll(&p, 1, 0);
        return n > 0 && (p.revents & POLLOUT);
    }

    int fd_;
    int error_ = 0;
    int own_ = -1;
    THow how_ = kDirect;
};

class TPosixConsole : public TConsole {
public:
    TPosixConsole(int outFd, int errFd)
        : writers_{TStreamWriter(outFd), TStreamWriter(errFd)}, errFd_(errFd),
          errIsTerminal_(isatty(errFd) == 1) {
        const char *term = std::getenv("TERM");
        escapes_ = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }

    void Write(TStream Stream, const std::string &Text) override {
        writers_[Stream].Write(Text, true);
    }

    size_t TryWrite(TStream Stream, const std::string &Text) override {
        return writers_[Stream].Write(Text, false);
    }

    std::string WriteFailure(TStream Stream) const override {
        int error = writers_[Stream].Error();
        return error == 0 ? "" : Platform::ErrorText(error);
    }

    bool ErrorIsTerminal() const override { return errIsTerminal_; }

    int Columns() const override {
        winsize size = {};
        return ioctl(errFd_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }

    bool UnderstandsEscapes() const override { return escapes_; }

private:
    TStreamWriter writers_[2];
    int errFd_;
    bool errIsTerminal_;
    bool escapes_;
};

} // namespace

void WriteAll(int fd, const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::unique_ptr<TConsole> OpenConsole(int outFd, int errFd) {
    return std::make_unique<TPosixConsole>(outFd, errFd);
}

std::unique_ptr<TConsole> StandardConsole() {
    return OpenConsole(STDOUT_FILENO, STDERR_FILENO);
}

} // namespace Platform
