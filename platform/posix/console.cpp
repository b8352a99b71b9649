// The console on POSIX descriptors.
#include <platform/console.h>
#include <platform/terminal.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Platform {
namespace {

class TPosixConsole : public TConsole {
public:
    // The error descriptor is checked for a terminal once, here; a later redirection of that
    // descriptor does not change ErrorIsTerminal.
    TPosixConsole(int outFd, int errFd) : fds_{outFd, errFd}, errIsTerminal_(isatty(errFd) == 1) {}

    void Write(TStream Stream, const std::string &Text) override { WriteAll(fds_[Stream], Text); }

    // Always reports true, even when WriteAll gave up part way, because WriteAll returns nothing
    // to tell.
    bool TryWrite(TStream Stream, const std::string &Text) override {
        WriteAll(fds_[Stream], Text);
        return true;
    }

    bool ErrorIsTerminal() const override { return errIsTerminal_; }

    // The width of the error descriptor's terminal; 0 when it is not a terminal or the ioctl
    // fails.
    int Columns() const override {
        winsize size = {};
        return ioctl(fds_[Error], TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }

    bool UnderstandsEscapes() const override { return true; }

private:
    int fds_[2];
    bool errIsTerminal_;
};

} // namespace

// Resumes after EINTR and continues after partial writes; any other error, or a write of zero
// bytes, ends it silently with the rest unwritten.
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
