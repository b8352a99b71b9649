/*
 * Implements a Line over TCP: the constructor resolves and binds a listening socket and makes an
 * epoll set, which callers wait on through event_fd. Each take_events drains that set, accepts
 * every pending connection into a queue, reports when the current connection's sender has gone,
 * and, once no connection is current, promotes the oldest waiting one. Reads go to the current
 * connection through data_fd and read. after_close drops the current connection so that the next
 * take_events can promote another. hang_up resets the connection and stops listening.
 */
#include "socket_line.hpp"
#include "fd.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace printer {

namespace {

// The five-character cap keeps stoi from overflowing. "65536" passes the size and digit checks and
// fails only on the bound; an empty string is rejected.
bool all_digits(const std::string &text) {
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) <= 65535;
}

std::string address_text(const sockaddr_storage &address) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    const auto &a = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

class SocketLine final : public Line {
public:
    SocketLine(const std::string &where, std::optional<std::uint64_t> receive_buffer)
        : receive_buffer_(receive_buffer) {
        std::string host, port;
        // Host and port come back separated, so getaddrinfo gets a numeric service
        // (AI_NUMERICSERV) and AI_PASSIVE.
        if (!parse_listen_address(where, host, port))
            throw LineError("not [HOST:]PORT: " + where);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo *found = nullptr;
        if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
            throw LineError("cannot listen on " + where + ": " + ::gai_strerror(e));
        std::string failure;
        // The first address that binds and listens ends the loop; `failure` keeps the error of the
        // last one tried.
        for (addrinfo *a = found; a != nullptr && listener_.get() < 0; a = a->ai_next)
            listen_on(*a, failure);
        ::freeaddrinfo(found);
        if (listener_.get() < 0)
            throw LineError("cannot listen on " + where + ": " + failure);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&bound), &length);
        // getsockname yields the real port, so port 0 shows as the port the kernel picked.
        device_ = address_text(bound);
        events_.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (events_.get() < 0 || !watch(listener_.get(), EPOLLIN))
            throw LineError("cannot watch " + device_ + ": " + std::strerror(errno));
    }

    const std::string &device() const override { return device_; }
    int data_fd() const override { return connection_.get(); }
    int event_fd() const override { return events_.get(); }

    void take_events(std::deque<LineEvent> &out) override {
        // Takes the edge-triggered wake-ups; what they announce is looked at below.
        epoll_event ready[4];
        ::epoll_wait(events_.get(), ready, 4, 0);
        accept_waiting();
        // closed_ makes each connection report closed once, however many times take_events runs
        // before after_close.
        if (connection_.get() >= 0 && !closed_ && peer_gone()) {
            closed_ = true;
            out.push_back(LineEvent::closed);
        }
        // Promotion needs connection_ to be empty, so a closed connection stays current until the
        // caller calls after_close.
        if (connection_.get() < 0 && !waiting_.empty()) {
            connection_ = std::move(waiting_.front());
            waiting_.pop_front();
            closed_ = false;
            // Only hang-up is watched, edge-triggered, so incoming data does not make event_fd
            // ready; readiness for data is taken from data_fd.
            watch(connection_.get(), EPOLLRDHUP | EPOLLET);
            out.push_back(LineEvent::opened);
            // A sender that has already gone is seen on the next look.
            if (peer_gone()) {
                closed_ = true;
                out.push_back(LineEvent::closed);
            }
        }
    }

    // Returns 0 when there is no connection or the buffer is empty; a read interrupted by a signal
    // is retried.
    std::size_t read(std::span<std::uint8_t> buffer) override {
        if (connection_.get() < 0 || buffer.empty())
            return 0;
        for (;;) {
            const ssize_t n = ::read(connection_.get(), buffer.data(), buffer.size());
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR)
                continue;
            return 0; // nothing now, the end of the connection, or a reset: the close tells
        }
    }

    void after_close() override { connection_.reset(); }

    void hold_sender() override {} // not reading: the kernel's window closes
    void release_sender() override {}

    void hang_up() override {
        if (connection_.get() >= 0) {
            // A linger of on with 0 seconds makes the close send a reset instead of a normal end.
            const linger reset = {1, 0};
            ::setsockopt(connection_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            connection_.reset();
        }
        waiting_.clear();
        listener_.reset(); // nothing listens: a new connection is refused
    }

private:
    // SO_REUSEADDR lets a port still in TIME_WAIT be bound again; IPV6_V6ONLY keeps an IPv6
    // listener from also taking IPv4 connections.
    void listen_on(const addrinfo &a, std::string &failure) {
        Fd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
        const int one = 1;
        if (fd.get() >= 0) {
            ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (a.ai_family == AF_INET6)
                ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            // Before listening: accepted connections inherit it, and the window is sized by it.
            if (receive_buffer_) {
                // The clamp keeps the conversion to int in range: 5000000000 becomes 1073741824.
                const int size =
                    static_cast<int>(std::min<std::uint64_t>(*receive_buffer_, 1 << 30));
                ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
        }
        // A failed socket call also lands here, so `failure` holds errno from whichever step
        // failed.
        if (fd.get() < 0 || ::bind(fd.get(), a.ai_addr, a.ai_addrlen) != 0 ||
            ::listen(fd.get(), 4) != 0) {
            failure = std::strerror(errno);
            return;
        }
        listener_ = std::move(fd);
    }

    // The listener is non-blocking, so the loop accepts until accept4 fails (no connection left)
    // and queues them in order. After hang_up there is no listener, and nothing is accepted.
    void accept_waiting() {
        while (listener_.get() >= 0) {
            Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0)
                return;
            waiting_.push_back(std::move(fd));
        }
    }

    // The sender has ended the connection, or reset it (what it sent before may still be read).
    bool peer_gone() const {
        pollfd p = {connection_.get(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    bool watch(int fd, std::uint32_t what) {
        epoll_event e{};
        e.events = what;
        e.data.fd = fd;
        return ::epoll_ctl(events_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
    }

    std::optional<std::uint64_t> receive_buffer_;
    Fd listener_;
    Fd events_;
    Fd connection_;
    std::deque<Fd> waiting_;
    bool closed_ = false;
    std::string device_;
};

} // namespace

bool parse_listen_address(const std::string &where, std::string &host, std::string &port) {
    std::string h = "127.0.0.1", p = where;
    if (!where.empty() && where.front() == '[') {
        const auto close = where.find("]:");
        if (close == std::string::npos)
            return false;
        // The length close-1 takes what lies between '[' and "]:"; the bracketed host must be a
        // numeric IPv6 address.
        h = where.substr(1, close - 1);
        p = where.substr(close + 2);
        in6_addr ignored{};
        if (::inet_pton(AF_INET6, h.c_str(), &ignored) != 1)
            return false;
    } else if (const auto colon = where.rfind(':'); colon != std::string::npos) {
        h = where.substr(0, colon);
        p = where.substr(colon + 1);
        // With the rfind split, "::1:80" leaves "::1" as the host, which is rejected.
        if (h.empty() || h.find(':') != std::string::npos)
            return false; // an IPv6 address needs its brackets
    }
    if (!all_digits(p))
        return false;
    // host and port are written only on success; on false they are left as they were.
    host = h;
    port = p;
    return true;
}

std::unique_ptr<Line> open_socket_line(const std::string &where,
                                       std::optional<std::uint64_t> receive_buffer) {
    // A bad address, or a failure to resolve, listen or watch, reaches the caller as the LineError
    // thrown by the constructor.
    return std::make_unique<SocketLine>(where, receive_buffer);
}

} // namespace printer
