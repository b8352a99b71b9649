#include "session.hpp"

#include "signals.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace printer {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int sig) {
    stop_signal = sig;
}

// Catches the ending signals and blocks them except while polling; puts the dispositions and
// the mask back when the run ends (a signal that comes then stays pending while the line is put
// back, and is dropped at exit).
class SignalWatch {
public:
    explicit SignalWatch(bool active) : active_(active) {
        sigemptyset(&poll_mask_);
        if (!active_)
            return;
        stop_signal = 0;
        const sigset_t ending = ending_signals();
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&ending, sig) == 1 &&
                ::sigaction(sig, &sa, &old_actions_[static_cast<std::size_t>(sig)]) == 0)
                caught_.set(static_cast<std::size_t>(sig));
        sigprocmask(SIG_BLOCK, &ending, &old_mask_);
        poll_mask_ = old_mask_;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&ending, sig) == 1)
                sigdelset(&poll_mask_, sig);
    }
    ~SignalWatch() {
        if (!active_)
            return;
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            if (caught_.test(static_cast<std::size_t>(sig)))
                ::sigaction(sig, &old_actions_[static_cast<std::size_t>(sig)], nullptr);
    }
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    const sigset_t *poll_mask() const { return active_ ? &poll_mask_ : nullptr; }
    bool stopped() const { return active_ && stop_signal != 0; }

private:
    bool active_;
    sigset_t poll_mask_;
    sigset_t old_mask_;
    std::array<struct sigaction, NSIG> old_actions_{};
    std::bitset<NSIG> caught_;
};

// Paces reading: tokens accrue at `rate` per second up to a small burst.
class TokenBucket {
public:
    TokenBucket(std::optional<double> rate, Clock::time_point now) : rate_(rate), last_(now) {
        if (rate_) {
            // Enough to ride over a late wake-up of a few tens of milliseconds without losing
            // pace, small enough to keep the pace smooth.
            burst_ = std::max(64.0, *rate_ * 0.02);
            tokens_ = burst_;
        }
    }
    bool limited() const { return rate_.has_value(); }
    void refill(Clock::time_point now) {
        if (!rate_)
            return;
        const double dt = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(burst_, tokens_ + dt * *rate_);
        last_ = now;
    }
    std::size_t available() const { return rate_ ? static_cast<std::size_t>(tokens_) : SIZE_MAX; }
    void take(std::size_t n) {
        if (rate_)
            tokens_ -= static_cast<double>(n);
    }
    // How many bytes to wait for before reading again, and how long that takes.
    std::size_t wake_threshold() const {
        return static_cast<std::size_t>(std::clamp(burst_ / 4, 1.0, 512.0));
    }
    nanoseconds time_until(std::size_t n) const {
        const double missing = static_cast<double>(n) - tokens_;
        if (!rate_ || missing <= 0)
            return nanoseconds(0);
        return nanoseconds(static_cast<std::int64_t>(std::ceil(missing / *rate_ * 1e9)));
    }

private:
    std::optional<double> rate_;
    double burst_ = 0;
    double tokens_ = 0;
    Clock::time_point last_;
};

// A stall or hang-up point: connection and offset, once known.
struct Point {
    int connection;
    std::uint64_t offset;
};

std::optional<Point> resolve(const Place &place, const StreamDecoder &decoder) {
    if (place.transfer_offset)
        return Point{2, *place.transfer_offset};
    if (*place.stage == Stage::prelude)
        return Point{1, 0};
    if (const auto at = decoder.stage_offset(*place.stage))
        return Point{2, *at};
    return std::nullopt;
}

// The connection and offset the next byte read will have.
Point next_position(const StreamDecoder &decoder) {
    if (decoder.connection_open())
        return Point{decoder.connection(), decoder.connection_offset()};
    return Point{decoder.connection() + 1, 0};
}

// How many bytes may be read before `place` (SIZE_MAX if it is not ahead); 0 when there.
std::size_t room_before(const Place &place, const StreamDecoder &decoder) {
    const Point next = next_position(decoder);
    const auto point = resolve(place, decoder);
    if (!point) {
        // Tail and checksum are placed by the counts: read no further than the header first.
        if (next.connection != 2)
            return SIZE_MAX;
        return next.offset < header_size ? static_cast<std::size_t>(header_size - next.offset)
                                         : SIZE_MAX;
    }
    if (next.connection != point->connection || next.offset > point->offset)
        return SIZE_MAX;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(point->offset - next.offset, SIZE_MAX - 1));
}

bool at_place(const Place &place, const StreamDecoder &decoder) {
    const auto point = resolve(place, decoder);
    if (!point)
        return false;
    const Point next = next_position(decoder);
    return next.connection == point->connection && next.offset == point->offset;
}

// "connection 2 offset 17": where the next byte read will be.
std::string where(const Point &at) {
    return "connection " + std::to_string(at.connection) + " offset " + std::to_string(at.offset);
}

Timestamp stamp(Clock::time_point t) {
    return t.time_since_epoch();
}

// Whether the events to come hold a close followed by an open.
bool reopened(const std::deque<LineEvent> &events) {
    const auto close = std::find(events.begin(), events.end(), LineEvent::closed);
    return close != events.end() &&
           std::find(close, events.end(), LineEvent::opened) != events.end();
}

// The reception of one download on a line: each pass of the loop ends the run, takes the opens,
// places the stall and the hang-up, reads, handles a close, or waits.
class Reception {
public:
    Reception(Line &line, StreamDecoder &decoder, const ReceptionSettings &settings)
        : line_(line), decoder_(decoder), settings_(settings), signals_(settings.handle_signals),
          start_(announce_ready(settings)), bucket_(settings.rate, start_),
          stall_(settings.stall ? StallState::waiting : StallState::over),
          hangup_pending_(settings.hangup.has_value()) {
        if (settings.timeout)
            deadline_ = start_ + *settings.timeout;
    }

    Ending run() {
        for (;;) {
            const auto now = Clock::now();
            if (const auto ending = check_ends(now))
                return *ending;
            take_opens();
            if (const auto ending = reach_points())
                return *ending;
            const Room room = room_to_read(now);
            if (room.paced > 0 && read_some(room.paced))
                continue;
            if (close_due(room)) {
                if (const auto ending = handle_close())
                    return *ending;
                continue;
            }
            if (!wait(now, room))
                return Ending::failed;
        }
    }

private:
    enum class StallState { waiting, active, over };

    // Once the signal handlers are in place; the time-out counts from then.
    static Clock::time_point announce_ready(const ReceptionSettings &settings) {
        if (settings.on_ready)
            settings.on_ready();
        return Clock::now();
    }

    // How much may be read now.
    struct Room {
        std::size_t room = 0;  // before a stall or hang-up point
        std::size_t paced = 0; // also within the pace
        bool held = false;     // by a stall or hang-up point rather than by the pace
    };

    // The signal, the time-out and the end of the linger end the run; the end of a stall lets
    // the sender go on.
    std::optional<Ending> check_ends(Clock::time_point now) {
        if (signals_.stopped()) {
            decoder_.stop("a signal");
            return Ending::signal;
        }
        if (deadline_ && now >= *deadline_) {
            decoder_.stop("the time-out");
            return Ending::timeout;
        }
        if (linger_until_ && now >= *linger_until_)
            return decoder_.failed() ? Ending::failed : Ending::complete;
        if (stall_ == StallState::active && stall_until_ && now >= *stall_until_) {
            stall_ = StallState::over;
            line_.release_sender();
            note("stall ended at " + where(next_position(decoder_)));
        }
        return std::nullopt;
    }

    void take_opens() {
        line_.take_events(events_);
        while (!events_.empty() && events_.front() == LineEvent::opened) {
            events_.pop_front();
            decoder_.open_connection();
            note("opened connection " + std::to_string(decoder_.connection()));
            note_progress();
            if (decoder_.connection() >= 3)
                linger_until_.reset(); // wait for the extra connection to close
        }
    }

    void note(const std::string &text) const {
        if (settings_.on_event)
            settings_.on_event(text);
    }

    // The pause once measured, and each stage of the transfer as the stream reaches it (the
    // header once connection 2 is open; several at once when one read passed them).
    void note_progress() {
        if (!settings_.on_event)
            return;
        if (!pause_noted_ && decoder_.pause_seconds()) {
            pause_noted_ = true;
            char text[64];
            std::snprintf(text, sizeof text, "pause %.3f s", *decoder_.pause_seconds());
            note(text);
        }
        if (decoder_.connection() < 2)
            return;
        while (noted_stage_ < decoder_.stage() && noted_stage_ < Stage::end) {
            noted_stage_ = static_cast<Stage>(static_cast<int>(noted_stage_) + 1);
            const auto at = decoder_.stage_offset(noted_stage_);
            note(std::string("stage ") + stage_name(noted_stage_) + " at connection 2 offset " +
                 std::to_string(at.value_or(0)));
        }
    }

    // Stall and hang-up at the point reached; the stall holds the sender at once.
    std::optional<Ending> reach_points() {
        if (stall_ == StallState::waiting && at_place(*settings_.stall, decoder_)) {
            stall_ = StallState::active;
            line_.hold_sender();
            note("stall began at " + where(next_position(decoder_)));
            if (settings_.stall_for)
                stall_until_ = Clock::now() + *settings_.stall_for;
        }
        if (hangup_pending_ && at_place(*settings_.hangup, decoder_) &&
            decoder_.connection_open()) {
            line_.hang_up();
            note("hung up at " + where(next_position(decoder_)));
            decoder_.stop("the hang-up");
            return Ending::hangup;
        }
        return std::nullopt;
    }

    Room room_to_read(Clock::time_point now) {
        bucket_.refill(now);
        Room r;
        r.room = buffer_.size();
        if (stall_ == StallState::active) {
            r.room = 0;
            r.held = true;
        }
        if (stall_ == StallState::waiting)
            r.room = std::min(r.room, room_before(*settings_.stall, decoder_));
        if (hangup_pending_)
            r.room = std::min(r.room, room_before(*settings_.hangup, decoder_));
        if (r.room == 0)
            r.held = true;
        r.paced = std::min(r.room, bucket_.available());
        return r;
    }

    // Reads up to `limit` bytes into the decoder; false when nothing was there.
    bool read_some(std::size_t limit) {
        const std::size_t n = line_.read(std::span(buffer_).first(limit));
        if (n == 0)
            return false;
        const auto read_at = Clock::now();
        bucket_.take(n);
        // Bytes read once the sender has closed and opened again may be of either
        // connection (opens are seen before the writes that follow them).
        line_.take_events(events_);
        if (reopened(events_))
            decoder_.unclear_boundary();
        if (!decoder_.connection_open()) { // bytes before their open was seen
            // The open that came in since take_opens is these bytes' own: taken
            // here, it must not open another connection on the next pass.
            if (!events_.empty() && events_.front() == LineEvent::opened)
                events_.pop_front();
            decoder_.open_connection();
            note("opened connection " + std::to_string(decoder_.connection()));
        }
        decoder_.receive(std::span(buffer_).first(n), stamp(read_at));
        note_progress();
        return true;
    }

    // A close is handled once the data before it has been taken, or will never be: a stall
    // that ends lets the sim take what the sender wrote before it closed, as a serial port's
    // close waits for its output to drain.
    bool close_due(const Room &r) const {
        const bool stall_ends = stall_ == StallState::active && stall_until_.has_value();
        return !events_.empty() && events_.front() == LineEvent::closed &&
               (r.paced > 0 || (r.held && !stall_ends));
    }

    // Returns an ending once the session is over.
    std::optional<Ending> handle_close() {
        events_.pop_front();
        if (!decoder_.connection_open()) {
            decoder_.open_connection(); // a connection that sent nothing
            note("opened connection " + std::to_string(decoder_.connection()));
        }
        const std::uint64_t bytes = decoder_.connection_offset();
        decoder_.close_connection();
        note("closed connection " + std::to_string(decoder_.connection()) + " after " +
             std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"));
        line_.after_close();
        if (decoder_.failed())
            return Ending::failed;
        if (decoder_.done()) {
            if (settings_.linger <= nanoseconds(0))
                return Ending::complete;
            linger_until_ = Clock::now() + settings_.linger;
        }
        return std::nullopt;
    }

    // Waits for data, events, or the next deadline; false when waiting itself failed.
    bool wait(Clock::time_point now, const Room &r) {
        std::optional<Clock::time_point> wake = deadline_;
        auto earliest = [&wake](Clock::time_point t) {
            if (!wake || t < *wake)
                wake = t;
        };
        if (linger_until_)
            earliest(*linger_until_);
        if (stall_until_ && stall_ == StallState::active)
            earliest(*stall_until_);
        const bool want_data = r.room > 0 && r.paced > 0;
        if (r.room > 0 && r.paced == 0)
            earliest(now + bucket_.time_until(std::min(r.room, bucket_.wake_threshold())));

        pollfd fds[2] = {{line_.event_fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (want_data)
            fds[1].fd = line_.data_fd();
        timespec ts{};
        timespec *timeout = nullptr;
        if (wake) {
            const auto left = std::max(nanoseconds(0), *wake - Clock::now());
            ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &ts;
        }
        const int n = ::ppoll(fds, 2, timeout, signals_.poll_mask());
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0 && want_data && (fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN)) {
            // A FIFO whose writer has gone; its close event follows (or has come). Make sure
            // the hang-up state does not keep waking us.
            line_.take_events(events_);
            if (events_.empty())
                line_.after_close();
        }
        return true;
    }

    Line &line_;
    StreamDecoder &decoder_;
    const ReceptionSettings &settings_;
    SignalWatch signals_;
    const Clock::time_point start_;
    std::optional<Clock::time_point> deadline_;
    TokenBucket bucket_;
    std::deque<LineEvent> events_;
    std::array<std::uint8_t, 16384> buffer_{};
    StallState stall_;
    std::optional<Clock::time_point> stall_until_;
    std::optional<Clock::time_point> linger_until_;
    bool hangup_pending_;
    bool pause_noted_ = false;
    Stage noted_stage_ = Stage::prelude;
};

} // namespace

Ending run_line(Line &line, StreamDecoder &decoder, const ReceptionSettings &settings) {
    return Reception(line, decoder, settings).run();
}

namespace {

// Reads up to `want` bytes into `to`, as many as there are before the end: the count, or -1 when
// reading failed.
using CaptureReader = std::function<std::ptrdiff_t(char *to, std::size_t want)>;

bool decode_with(const CaptureReader &read, StreamDecoder &decoder) {
    std::array<char, 65536> buffer{};
    auto bytes = [&buffer](std::ptrdiff_t n) {
        return std::span(reinterpret_cast<const std::uint8_t *>(buffer.data()),
                         static_cast<std::size_t>(n));
    };
    decoder.open_connection();
    std::ptrdiff_t n = read(buffer.data(), prelude_size);
    if (n < 0)
        return false;
    const bool prelude = n == static_cast<std::ptrdiff_t>(prelude_size) &&
                         std::memcmp(buffer.data(), prelude_bytes, prelude_size) == 0;
    decoder.receive(bytes(n));
    if (prelude) {
        decoder.close_connection();
        decoder.open_connection();
    }
    while ((n = read(buffer.data(), buffer.size())) > 0)
        decoder.receive(bytes(n));
    if (n < 0)
        return false;
    decoder.close_connection();
    return true;
}

} // namespace

bool decode_capture(std::istream &in, StreamDecoder &decoder) {
    return decode_with(
        [&in](char *to, std::size_t want) -> std::ptrdiff_t {
            in.read(to, static_cast<std::streamsize>(want));
            return in.bad() ? -1 : static_cast<std::ptrdiff_t>(in.gcount());
        },
        decoder);
}

bool decode_capture(int fd, StreamDecoder &decoder) {
    return decode_with(
        [fd](char *to, std::size_t want) -> std::ptrdiff_t {
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n = ::read(fd, to + got, want - got);
                if (n == 0)
                    break;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                got += static_cast<std::size_t>(n);
            }
            return static_cast<std::ptrdiff_t>(got);
        },
        decoder);
}

} // namespace printer
