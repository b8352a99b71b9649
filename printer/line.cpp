#include "line.hpp"
#include "fd.hpp"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <linux/usb/g_printer.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace printer {

namespace {

constexpr std::uint8_t xoff = 0x13;
constexpr std::uint8_t xon = 0x11;

std::string errno_text(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// What a crash must undo, where a signal handler reaches it without allocating: one line a
// process. Each part is filled in before its flag is raised, and its flag lowered before the
// line puts the part back itself.
struct CrashUndo {
    volatile std::sig_atomic_t has_link = 0;
    char link[PATH_MAX] = {};
    char link_target[PATH_MAX] = {};
    volatile std::sig_atomic_t has_fifo = 0;
    char fifo[PATH_MAX] = {};
    volatile std::sig_atomic_t has_tty = 0;
    int tty = -1;
    termios tty_settings{};
};
CrashUndo crash_undo;

// Copies `text` into `to` if it fits (with its terminating NUL).
bool copy_path(char (&to)[PATH_MAX], const std::string &text) {
    if (text.size() >= sizeof to)
        return false;
    std::memcpy(to, text.c_str(), text.size() + 1);
    return true;
}

// Removes the link at `link` if it still points at `target`.
void unlink_if_points_at(const char *link, const char *target) noexcept {
    char now[PATH_MAX];
    const ssize_t n = ::readlink(link, now, sizeof now - 1);
    if (n < 0)
        return;
    now[n] = '\0';
    if (std::strcmp(now, target) == 0)
        ::unlink(link);
}

// Reads the inotify events there are now; calls `on` with each mask.
template <typename F> void drain_inotify(int fd, F on) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            on(event->mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::size_t read_some(int fd, std::span<std::uint8_t> buffer) {
    if (fd < 0 || buffer.empty())
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        return 0; // nothing now (EAGAIN), no writer (0), or an error that shows as silence
    }
}

// Turns inotify's opens and closes into connections. Opens may nest (a sender holding two
// descriptors): a connection lasts from the first open to the last close. The sim's own opens
// of the node, announced beforehand, are not the sender's.
class OpenTracker {
public:
    void expect_own_open() { ++own_opens_; }
    void take(std::uint32_t mask, std::deque<LineEvent> &out) {
        if (mask & IN_OPEN) {
            if (own_opens_ > 0)
                --own_opens_;
            else if (depth_++ == 0)
                out.push_back(LineEvent::opened);
        }
        if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            if (depth_ > 0 && --depth_ == 0)
                out.push_back(LineEvent::closed);
        }
    }

private:
    int depth_ = 0;
    int own_opens_ = 0;
};

// Whether a symbolic link at `path` may be replaced: it is one of ours left behind (it points
// into /dev/pts/ or nowhere).
bool stale_link(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    struct stat dest {};
    return std::strncmp(target, "/dev/pts/", 9) == 0 || ::stat(path.c_str(), &dest) != 0;
}

class PtyLine final : public Line {
public:
    PtyLine(const std::string &link, bool transparent) {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (master_.get() < 0)
            throw LineError(errno_text("cannot open a pseudo-terminal"));
        if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
            throw LineError(errno_text("cannot unlock the pseudo-terminal"));
        char name[PATH_MAX];
        if (::ptsname_r(master_.get(), name, sizeof name) != 0)
            throw LineError(errno_text("cannot name the pseudo-terminal"));
        device_ = name;
        // Holding the slave open keeps the master from reading EIO while no sender has it
        // open, and lets XOFF take effect before the sender opens. Closes are still seen: they
        // come from inotify, not from hang-ups. The slave's settings are left as they are.
        slave_.reset(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (slave_.get() < 0)
            throw LineError(errno_text("cannot open " + device_));
        // A real port passes every byte as it is; a sender that does not set the
        // line up itself (Wine's LPT1, say) needs the slave's output processing off.
        // XON/XOFF stays, so the printer can still hold the sender.
        if (transparent) {
            termios settings{};
            if (::tcgetattr(slave_.get(), &settings) != 0)
                throw LineError(errno_text("cannot read the settings of " + device_));
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            settings.c_iflag |= IXON;
            if (::tcsetattr(slave_.get(), TCSANOW, &settings) != 0)
                throw LineError(errno_text("cannot make " + device_ + " transparent"));
        }
        // Watch after our own open, so only the sender's opens and closes are seen.
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_.get() < 0 ||
            ::inotify_add_watch(inotify_.get(), device_.c_str(),
                                IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
            throw LineError(errno_text("cannot watch " + device_));
        if (!link.empty()) {
            if (stale_link(link))
                ::unlink(link.c_str());
            if (::symlink(device_.c_str(), link.c_str()) != 0)
                throw LineError(errno_text("cannot make the link " + link));
            link_ = link;
            if (copy_path(crash_undo.link, link_) && copy_path(crash_undo.link_target, device_))
                crash_undo.has_link = 1;
        }
    }

    ~PtyLine() override {
        inotify_.reset();
        remove_link();
    }

    const std::string &device() const override { return device_; }
    int data_fd() const override { return master_.get(); }
    int event_fd() const override { return inotify_.get(); }

    void take_events(std::deque<LineEvent> &out) override {
        if (inotify_.get() >= 0)
            drain_inotify(inotify_.get(), [&](std::uint32_t mask) { opens_.take(mask, out); });
    }

    std::size_t read(std::span<std::uint8_t> buffer) override {
        return read_some(master_.get(), buffer);
    }

    void hold_sender() override { send(xoff); }
    void release_sender() override { send(xon); }

    void hang_up() override {
        inotify_.reset();
        slave_.reset();
        master_.reset(); // the slave is hung up: the sender's writes fail with EIO
        remove_link();
    }

private:
    void send(std::uint8_t c) {
        if (master_.get() >= 0)
            while (::write(master_.get(), &c, 1) < 0 && errno == EINTR) {
            }
    }

    void remove_link() {
        if (link_.empty())
            return;
        crash_undo.has_link = 0;
        unlink_if_points_at(link_.c_str(), device_.c_str());
        link_.clear();
    }

    Fd master_;
    Fd slave_;
    Fd inotify_;
    std::string device_;
    std::string link_;
    OpenTracker opens_;
};

class FifoLine final : public Line {
public:
    explicit FifoLine(const std::string &path) : device_(path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISFIFO(st.st_mode))
                throw LineError(path + " exists and is not a FIFO");
            ::unlink(path.c_str()); // a FIFO left behind holds no data
        }
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw LineError(errno_text("cannot make the FIFO " + path));
        created_ = true;
        if (copy_path(crash_undo.fifo, path))
            crash_undo.has_fifo = 1;
        try {
            watch();
        } catch (...) {
            crash_undo.has_fifo = 0;
            ::unlink(path.c_str());
            throw;
        }
    }

    ~FifoLine() override {
        inotify_.reset();
        keeper_.reset();
        reader_.reset();
        if (created_) {
            crash_undo.has_fifo = 0;
            ::unlink(device_.c_str());
        }
    }

    const std::string &device() const override { return device_; }
    int data_fd() const override { return reader_.get(); }
    int event_fd() const override { return inotify_.get(); }

    void take_events(std::deque<LineEvent> &out) override {
        if (inotify_.get() >= 0)
            drain_inotify(inotify_.get(), [&](std::uint32_t mask) { opens_.take(mask, out); });
    }

    std::size_t read(std::span<std::uint8_t> buffer) override {
        return read_some(reader_.get(), buffer);
    }

    // The sim's own writer keeps the read end from hanging up between connections, so the node
    // is never opened again: an open of the sim's own would merge in inotify's queue with a
    // sender's open that is still unread (identical events in a row are one), and that
    // sender's close would then be lost.
    void after_close() override {}

    void hold_sender() override {} // not reading is all a FIFO can do
    void release_sender() override {}

    void hang_up() override {
        inotify_.reset();
        keeper_.reset();
        reader_.reset(); // a write-only writer gets EPIPE; a read-write one is its own reader
    }

private:
    void watch() {
        reader_.reset(::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (reader_.get() < 0)
            throw LineError(errno_text("cannot open the FIFO " + device_));
        // The smallest pipe lets a writer run the least ahead of what the sim has taken.
        ::fcntl(reader_.get(), F_SETPIPE_SZ, 4096);
        keeper_.reset(::open(device_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (keeper_.get() < 0)
            throw LineError(errno_text("cannot open the FIFO " + device_));
        // Both opened before the watch: only the senders' opens and closes are seen.
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_.get() < 0 ||
            ::inotify_add_watch(inotify_.get(), device_.c_str(), IN_OPEN | IN_CLOSE_WRITE) < 0)
            throw LineError(errno_text("cannot watch " + device_));
    }

    std::string device_;
    bool created_ = false;
    Fd reader_;
    Fd keeper_; // the sim's own writer, never written
    Fd inotify_;
    OpenTracker opens_;
};

// A serial device. Connections are bursts of bytes told apart by silence:
//   idle    -> open     when bytes are waiting (the event `opened`; they are read only then)
//   open    -> closing  after `gap` with no byte read and none waiting (the event `closed`),
//                       not while the sender is held
//   closing -> idle     once the session has handled the close
// The event descriptor is an epoll set: a timer for the silence, and the device while idle.
class SerialLine final : public Line {
public:
    using Clock = std::chrono::steady_clock;

    SerialLine(const std::string &path, std::chrono::nanoseconds gap, HeldStatus held)
        : device_(path), gap_(gap), held_status_(held) {
        fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (fd_.get() < 0)
            throw LineError(errno_text("cannot open " + path));
        tty_ = ::isatty(fd_.get()) != 0;
        if (!tty_ && !is_printer_gadget(fd_.get()))
            throw LineError(path + " is not a serial device (a terminal)");
        if (!tty_)
            drop_stale_input();
        if (tty_ && held != HeldStatus::ready)
            throw LineError(path + " is not a USB printer gadget: it has no status to report");
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
            throw LineError(errno_text("cannot lock " + path + " (is another program using it?)"));
        if (tty_)
            take_tty(path);
        timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        events_.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (timer_.get() < 0 || events_.get() < 0 || !watch(timer_.get(), true) ||
            !watch(fd_.get(), true)) {
            const std::string error = errno_text("cannot watch " + path);
            put_back(); // no destructor runs for a constructor that throws
            throw LineError(error);
        }
    }

    ~SerialLine() override { put_back(); }

    const std::string &device() const override { return device_; }
    int data_fd() const override { return gone_ ? -1 : fd_.get(); }
    int event_fd() const override { return events_.get(); }

    void take_events(std::deque<LineEvent> &out) override {
        std::uint64_t expirations = 0;
        while (::read(timer_.get(), &expirations, sizeof expirations) > 0) {
        }
        if (state_ == State::idle && !gone_ && waiting() > 0) {
            state_ = State::open;
            last_byte_ = Clock::now();
            watch(fd_.get(), false);
            out.push_back(LineEvent::opened);
        }
        if (state_ != State::open)
            return;
        if (held_) {
            arm(std::nullopt);
            return;
        }
        const auto silent_until = last_byte_ + gap_;
        if (gone_ || (Clock::now() >= silent_until && waiting() == 0)) {
            state_ = State::closing;
            arm(std::nullopt);
            out.push_back(LineEvent::closed);
            return;
        }
        arm(std::max(silent_until, Clock::now() + std::chrono::milliseconds(1)));
    }

    std::size_t read(std::span<std::uint8_t> buffer) override {
        if (state_ != State::open || gone_ || buffer.empty())
            return 0;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n > 0) {
                last_byte_ = Clock::now();
                return static_cast<std::size_t>(n);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                gone_ = true; // the device hung up (a pty without its master, a lost carrier)
            return 0;
        }
    }

    void after_close() override {
        if (state_ != State::closing)
            return;
        state_ = State::idle;
        if (!gone_)
            watch(fd_.get(), true);
    }

    void hold_sender() override {
        held_ = true;
        send(xoff);
        report(held_status_);
    }
    void release_sender() override {
        report(HeldStatus::ready);
        held_ = false;
        last_byte_ = Clock::now(); // the silence counts from here
        send(xon);
    }

    void hang_up() override {} // not offered on a serial line (see the options)

private:
    enum class State { idle, open, closing };

    // The printer's side of a USB printer gadget (the kernel's printer function, class
    // usb_printer_gadget): it has no line settings, and the sender is held by not reading.
    static bool is_printer_gadget(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
            return false;
        const std::string link = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                 std::to_string(minor(st.st_rdev)) + "/subsystem";
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 &&
               std::string(target, static_cast<std::size_t>(n)).ends_with("/usb_printer_gadget");
    }

    // What a gadget holds from an earlier sender that the printer's side did not read to the
    // end (a stalled run) is not this download's: it is read and dropped before the sim is
    // ready. The gadget keeps no count of it; nonblocking reads end at the first empty one.
    void drop_stale_input() {
        std::uint8_t stale[4096];
        while (::read(fd_.get(), stale, sizeof stale) > 0) {
        }
    }

    // The status the host reads (USB printer class GET_PORT_STATUS) from the gadget.
    void report(HeldStatus status) {
        if (tty_ || held_status_ == HeldStatus::ready)
            return;
        unsigned char bits = PRINTER_NOT_ERROR | PRINTER_SELECTED;
        if (status == HeldStatus::paper_out)
            bits |= PRINTER_PAPER_EMPTY;
        else if (status == HeldStatus::offline)
            bits = PRINTER_NOT_ERROR; // not selected
        ::ioctl(fd_.get(), GADGET_SET_PRINTER_STATUS, static_cast<unsigned long>(bits));
    }

    void take_tty(const std::string &path) {
        if (::tcgetattr(fd_.get(), &saved_) != 0)
            throw LineError(errno_text("cannot read the settings of " + path));
        termios t = saved_;
        // Input: no translation, no stripping, no parity marks, and no XON/XOFF taken from the
        // line as flow control for the sim's own output. IXOFF (the kernel throttling the
        // sender when the sim's input fills) is the user's flow control and stays.
        t.c_iflag &=
            ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IUCLC | ISTRIP | PARMRK | IXON | IXANY);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_cflag |= CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        crash_undo.tty = fd_.get();
        crash_undo.tty_settings = saved_;
        crash_undo.has_tty = 1;
        if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) {
            crash_undo.has_tty = 0;
            throw LineError(errno_text("cannot set " + path + " byte-transparent"));
        }
        restore_ = true;
        ::ioctl(fd_.get(), TIOCEXCL);
        ::tcflush(fd_.get(), TCIFLUSH); // what came before the sim listened is no download
    }

    void put_back() {
        report(HeldStatus::ready); // a status left behind would outlive the sim
        crash_undo.has_tty = 0;
        if (restore_) {
            restore_ = false;
            ::ioctl(fd_.get(), TIOCNXCL);
            ::tcsetattr(fd_.get(), TCSANOW, &saved_);
        }
    }

    std::size_t waiting() const {
        if (!tty_) { // no FIONREAD: whether a read would return bytes
            pollfd p{fd_.get(), POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0 ? 1 : 0;
        }
        int n = 0;
        return ::ioctl(fd_.get(), FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    bool watch(int fd, bool on) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        return ::epoll_ctl(events_.get(), on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, fd, &e) == 0;
    }

    void arm(std::optional<Clock::time_point> at) {
        itimerspec due{};
        if (at) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch())
                    .count();
            due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &due, nullptr);
    }

    void send(std::uint8_t c) {
        if (!tty_)
            return;
        while (::write(fd_.get(), &c, 1) < 0 && errno == EINTR) {
        }
    }

    std::string device_;
    std::chrono::nanoseconds gap_;
    HeldStatus held_status_;
    Fd fd_;
    Fd timer_;
    Fd events_;
    termios saved_{};
    bool tty_ = true;
    bool restore_ = false;
    State state_ = State::idle;
    bool held_ = false;
    bool gone_ = false;
    Clock::time_point last_byte_;
};

} // namespace

std::unique_ptr<Line> open_pty_line(const std::string &link, bool transparent) {
    return std::make_unique<PtyLine>(link, transparent);
}

std::unique_ptr<Line> open_fifo_line(const std::string &path) {
    return std::make_unique<FifoLine>(path);
}

std::unique_ptr<Line> open_serial_line(const std::string &path, std::chrono::nanoseconds gap,
                                       HeldStatus held) {
    return std::make_unique<SerialLine>(path, gap, held);
}

void release_lines_in_crash() noexcept {
    if (crash_undo.has_tty) {
        crash_undo.has_tty = 0;
        ::ioctl(crash_undo.tty, TIOCNXCL);
        ::tcsetattr(crash_undo.tty, TCSANOW, &crash_undo.tty_settings);
    }
    if (crash_undo.has_link) {
        crash_undo.has_link = 0;
        unlink_if_points_at(crash_undo.link, crash_undo.link_target);
    }
    if (crash_undo.has_fifo) {
        crash_undo.has_fifo = 0;
        ::unlink(crash_undo.fifo);
    }
}

std::chrono::nanoseconds serial_gap(std::chrono::nanoseconds min_pause) {
    return std::clamp<std::chrono::nanoseconds>(min_pause / 2, std::chrono::milliseconds(100),
                                                std::chrono::seconds(1));
}

} // namespace printer
