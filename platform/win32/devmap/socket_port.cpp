// The network printer's connection: see socket_port.h.
#include <platform/socket_port.h>

#include <platform/interrupt.h>
#include <platform/process.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Platform {
namespace {

constexpr std::string_view kScheme = "socket://";

// The bytes the server may have unacknowledged: enough to keep a print server busy, few enough
// that a server that stops taking data holds the program's writes within a few kilobytes. The
// kernel's send queue is asked for this size, but it doubles it for its own bookkeeping and may
// hold more when the server's window was larger; SocketRoom keeps to it whatever the kernel does.
constexpr int kSendQueue = 4096;

bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The Win32 error for a connection that could not be made.
TSocketFailure ConnectFailure(int error) {
    switch (error) {
    case ECONNREFUSED:
        return {ERROR_CONNECTION_REFUSED};
    case ENETUNREACH:
        return {ERROR_NETWORK_UNREACHABLE};
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return {ERROR_HOST_UNREACHABLE};
    case ETIMEDOUT:
        return {ERROR_SEM_TIMEOUT};
    case EACCES:
    case EPERM:
        return {ERROR_ACCESS_DENIED};
    default:
        return {ERROR_GEN_FAILURE};
    }
}

// Starts a connection to `address`: the descriptor, or -1 with `error`.
int StartConnect(const TSocketAddress &address, int &error) {
    int fd = socket(address.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    fd = AboveStandardStreams(fd);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // Set before connecting, so that the window the kernel offers is sized for it.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendQueue, sizeof kSendQueue);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // each write goes as written
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address.Address), address.Length) == 0 ||
        errno == EINPROGRESS) {
        error = 0;
        return fd;
    }
    error = errno;
    close(fd);
    return -1;
}

} // namespace

bool ParseSocketPath(const std::string &path, TSocketTarget &target) {
    if (std::string_view(path).substr(0, kScheme.size()) != kScheme)
        return false;
    std::string_view rest = std::string_view(path).substr(kScheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1); // "socket://printer:9100/"
    TSocketTarget parsed;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        parsed.Host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        if (!rest.empty())
            port = rest.substr(1);
        in6_addr ignored = {};
        const std::string address = parsed.Host.substr(0, parsed.Host.find('%')); // a zone aside
        if (inet_pton(AF_INET6, address.c_str(), &ignored) != 1)
            return false; // brackets hold an IPv6 address only
    } else {
        auto colon = rest.find(':');
        parsed.Host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            port = rest.substr(colon + 1);
        if (colon != std::string_view::npos && port.find(':') != std::string_view::npos)
            return false; // an IPv6 address needs its brackets
    }
    // One rule for what follows the address: nothing but a lone "/", never a path, a query or
    // a fragment (they would otherwise reach the name look-up as part of the name).
    if (parsed.Host.empty() || parsed.Host.find_first_of("/?#@ \t") != std::string::npos)
        return false;
    if (!port.empty() || rest.find(':') != std::string_view::npos) {
        if (!AllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) == 0 ||
            std::stoi(std::string(port)) > 65535)
            return false;
        parsed.Port = std::string(port);
    }
    target = parsed;
    return true;
}

std::string AddressText(const TSocketAddress &address) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address.Address.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(address.Address);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto &a = reinterpret_cast<const sockaddr_in &>(address.Address);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

namespace {

// An IPv4-mapped IPv6 address as the IPv4 address it is; any other as it is.
TSocketAddress Unmapped(const TSocketAddress &address) {
    if (address.Address.ss_family != AF_INET6)
        return address;
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(address.Address);
    if (!IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr))
        return address;
    TSocketAddress v4;
    auto &a4 = reinterpret_cast<sockaddr_in &>(v4.Address);
    a4.sin_family = AF_INET;
    a4.sin_port = a6.sin6_port;
    std::memcpy(&a4.sin_addr, &a6.sin6_addr.s6_addr[12], 4);
    v4.Length = sizeof a4;
    return v4;
}

// Whether `address` (unmapped) is one of this host's: a loopback or unspecified address, or
// one of its interfaces'.
bool OfThisHost(const TSocketAddress &address) {
    const sa_family_t family = address.Address.ss_family;
    const auto &a4 = reinterpret_cast<const sockaddr_in &>(address.Address);
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(address.Address);
    if (family == AF_INET) {
        const std::uint32_t ip = ntohl(a4.sin_addr.s_addr);
        if ((ip >> 24) == 127 || ip == INADDR_ANY)
            return true;
    } else if (IN6_IS_ADDR_LOOPBACK(&a6.sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&a6.sin6_addr)) {
        return true;
    }
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    bool found = false;
    for (const ifaddrs *i = interfaces; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr ==
                    a4.sin_addr.s_addr;
        else
            found = IN6_ARE_ADDR_EQUAL(
                &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, &a6.sin6_addr);
    }
    freeifaddrs(interfaces);
    return found;
}

} // namespace

std::string ServerIdentity(const TSocketAddress &address) {
    const TSocketAddress plain = Unmapped(address);
    if (!OfThisHost(plain))
        return AddressText(plain);
    const auto &a = reinterpret_cast<const sockaddr_in &>(plain.Address); // the port's place
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(plain.Address);
    return "local:" +
           std::to_string(ntohs(plain.Address.ss_family == AF_INET ? a.sin_port : a6.sin6_port));
}

namespace {

using Clock = std::chrono::steady_clock;

// One look-up, shared by the thread that makes it and the wait for it: whichever lets go last
// frees it, so that a wait given up leaves the thread nothing to write into but this.
struct TLookup {
    std::mutex Lock;
    int Result = EAI_SYSTEM, Errno = 0;
    addrinfo *Found = nullptr;
    int Done[2] = {-1, -1}; // a byte in it: the look-up has ended
    ~TLookup() {
        if (Found)
            freeaddrinfo(Found);
        for (int fd : Done)
            if (fd >= 0)
                close(fd);
    }
};

// The last answer, for the next call for its target (see ResolveSocket).
struct TAnswer {
    std::string Host, Port;
    std::vector<TSocketAddress> Addresses;
    TSocketFailure Failure;
    Clock::time_point Came; // when the answer came
};
std::mutex answerLock;
std::optional<TAnswer> lastAnswer;

// getaddrinfo's result for `target`, waited for until `deadline` or an interruption: the result
// (EAI_AGAIN at the deadline, EAI_SYSTEM with errno EINTR when interrupted) and what was found.
int LookUp(const TSocketTarget &target, Clock::time_point deadline, addrinfo *&found) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    auto lookup = std::make_shared<TLookup>();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        lookup->Done[0] = AboveStandardStreams(fds[0]);
        lookup->Done[1] = AboveStandardStreams(fds[1]);
    }
    bool started = false;
    if (lookup->Done[0] >= 0 && lookup->Done[1] >= 0) {
        // The thread takes no signal: they stay with the threads that wait.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread([lookup, hints, host = target.Host, port = target.Port] {
                addrinfo *answer = nullptr;
                const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &answer);
                const int error = errno;
                {
                    std::lock_guard<std::mutex> hold(lookup->Lock);
                    lookup->Found = answer;
                    lookup->Result = result;
                    lookup->Errno = error;
                }
                const char byte = 1;
                (void)!write(lookup->Done[1], &byte, 1);
            }).detach();
            started = true;
        } catch (const std::system_error &) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (!started) // no thread to be had: the look-up as it comes
        return getaddrinfo(target.Host.c_str(), target.Port.c_str(), &hints, &found);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return EAI_AGAIN;
        pollfd p = {lookup->Done[0], POLLIN, 0};
        const int ready = InterruptiblePoll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && Interrupted()) {
            errno = EINTR;
            return EAI_SYSTEM;
        }
        if (ready > 0)
            break;
    }
    std::lock_guard<std::mutex> hold(lookup->Lock);
    found = std::exchange(lookup->Found, nullptr);
    errno = lookup->Errno;
    return lookup->Result;
}

} // namespace

std::vector<TSocketAddress> ResolveSocket(const TSocketTarget &target, TSocketFailure &failure) {
    const auto now = Clock::now();
    {
        std::lock_guard<std::mutex> hold(answerLock);
        std::optional<TAnswer> kept = std::exchange(lastAnswer, std::nullopt);
        if (kept && kept->Host == target.Host && kept->Port == target.Port &&
            now - kept->Came < std::chrono::milliseconds(kSocketOpenLimitMs)) {
            failure = kept->Failure;
            return kept->Addresses;
        }
    }
    std::vector<TSocketAddress> addresses;
    addrinfo *found = nullptr;
    const int result = LookUp(target, now + std::chrono::milliseconds(kSocketOpenLimitMs), found);
    if (result == EAI_SYSTEM && errno == EINTR && Interrupted()) {
        failure = {ERROR_OPERATION_ABORTED};
        return addresses; // not kept: the next call sees the interruption itself
    }
    if (result == EAI_AGAIN) {
        failure = {DNS_ERROR_RCODE_SERVER_FAILURE};
    } else if (result != 0) {
        failure.Error = ERROR_BAD_NETPATH;
    } else {
        for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
                continue;
            TSocketAddress address;
            std::memcpy(&address.Address, a->ai_addr, a->ai_addrlen);
            address.Length = a->ai_addrlen;
            address.Since = now;
            addresses.push_back(address);
        }
        freeaddrinfo(found);
        if (addresses.empty()) {
            failure.Error = ERROR_BAD_NETPATH;
        }
    }
    std::lock_guard<std::mutex> hold(answerLock);
    lastAnswer = TAnswer{target.Host, target.Port, addresses, failure, Clock::now()};
    return addresses;
}

int ConnectSocket(const std::vector<TSocketAddress> &addresses, int timeoutMs,
                  TSocketAddress &reached, TSocketFailure &failure) {
    auto since = Clock::now();
    for (const TSocketAddress &address : addresses)
        if (address.Since != Clock::time_point() && address.Since < since)
            since = address.Since; // the look-up's time counts too
    const auto deadline = since + std::chrono::milliseconds(timeoutMs);
    failure = {ERROR_BAD_NETPATH};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        int error = 0;
        int fd = StartConnect(addresses[i], error);
        while (fd >= 0 && error == 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd p = {fd, POLLOUT, 0};
            int ready = InterruptiblePoll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR && Interrupted()) {
                close(fd);
                failure = {ERROR_OPERATION_ABORTED};
                return -1;
            }
            if (ready <= 0)
                continue; // the deadline is looked at again
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0) {
                reached = addresses[i];
                failure = {};
                return fd;
            }
        }
        if (fd >= 0)
            close(fd);
        // The first address's failure is the one that says most, unless a later one got
        // further (a time-out says the host exists).
        TSocketFailure now = ConnectFailure(error);
        if (i == 0 || now.Error == ERROR_SEM_TIMEOUT)
            failure = now;
        if (error == ETIMEDOUT)
            break; // the time is used up
    }
    return -1;
}

int SocketUnacknowledged(int fd) {
    int count = 0;
    if (ioctl(fd, SIOCOUTQ, &count) != 0 || count < 0)
        return 0;
    return count;
}

std::size_t SocketRoom(int fd) {
    const int unacknowledged = SocketUnacknowledged(fd);
    return unacknowledged < kSendQueue ? std::size_t(kSendQueue - unacknowledged) : 0;
}

DWORD SocketEnded(int fd) {
    tcp_info info = {};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return ERROR_SUCCESS; // nothing known: taken as standing
    // Only a reset or a failure closes it before the program does: a server that ends its side
    // cleanly leaves it half open.
    return info.tcpi_state == TCP_CLOSE ? ERROR_NETNAME_DELETED : ERROR_SUCCESS;
}

DWORD SocketWriteError(int error, DWORD otherwise) {
    return error == ECONNRESET || error == EPIPE ? ERROR_NETNAME_DELETED : otherwise;
}

namespace {

struct TConnections {
    std::mutex lock;
    std::vector<std::pair<HANDLE, std::string>> open;
};

TConnections &Connections() {
    static TConnections connections;
    return connections;
}

} // namespace

void NoteConnection(HANDLE handle, const std::string &address) {
    TConnections &c = Connections();
    std::lock_guard<std::mutex> hold(c.lock);
    c.open.emplace_back(handle, address);
}

void ForgetConnection(HANDLE handle) {
    TConnections &c = Connections();
    std::lock_guard<std::mutex> hold(c.lock);
    for (auto at = c.open.begin(); at != c.open.end(); ++at)
        if (at->first == handle) {
            c.open.erase(at);
            return;
        }
}

std::string ConnectedAddress(HANDLE handle) {
    TConnections &c = Connections();
    std::lock_guard<std::mutex> hold(c.lock);
    for (const auto &connection : c.open)
        if (connection.first == handle)
            return connection.second;
    return "";
}

void EndSocket(int fd, bool abort) {
    if (abort) {
        const linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } else {
        shutdown(fd, SHUT_WR);
        // What the server may have sent is read and dropped: unread bytes at the close would
        // make it a reset.
        char ignored[512];
        while (read(fd, ignored, sizeof ignored) > 0) {
        }
    }
    close(fd);
}

} // namespace Platform
