// How a socket:// path names the print server: host names, IPv4, IPv6 in brackets, the port
// (9100 unless given), and where printer-sim --listen listens; anything else is refused.
#include <platform/devmap.h>
#include <platform/socket_port.h>
#include <socket_line.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <vector>

namespace {

// Each path either parses to a host and a port, with 9100 when none is given, or is refused. On
// refusal target.Host must still hold its sentinel, so a failed parse leaves Host as it was.
TEST(SocketPath, NamesTheHostAndThePortOrNothing) {
    struct TCase {
        const char *path;
        bool valid;
        const char *host, *port;
    };
    // The port must be digits from 1 to 65535, so ":0", ":65536", ":91x" and a bare colon are
    // refused. Brackets hold only an IPv6 address, and a zone such as %eth0 is kept. After the
    // host or the closing bracket, only a colon and port, a single slash or the end may follow.
    const TCase cases[] = {
        {"socket://printer", true, "printer", "9100"},
        {"socket://printer.example.org:9101", true, "printer.example.org", "9101"},
        {"socket://192.0.2.7", true, "192.0.2.7", "9100"},
        {"socket://192.0.2.7:65535/", true, "192.0.2.7", "65535"},
        {"socket://[::1]", true, "::1", "9100"},
        {"socket://[fe80::1%eth0]:9100", true, "fe80::1%eth0", "9100"},
        {"socket://", false, "", ""},
        {"socket://:9100", false, "", ""},
        {"socket://printer:", false, "", ""},
        {"socket://printer:0", false, "", ""},
        {"socket://printer:65536", false, "", ""},
        {"socket://printer:91x", false, "", ""},
        {"socket://::1", false, "", ""},  // IPv6 needs its brackets
        {"socket://[::1", false, "", ""}, // unclosed
        {"socket://[printer]:9100", false, "", ""},
        {"socket://[::1]9100", false, "", ""},
        {"socket://user@printer", false, "", ""},
        // A lone "/" only: no path, query or fragment, after the host or the port.
        {"socket://printer/queue", false, "", ""},
        {"socket://printer//", false, "", ""},
        {"socket://127.0.0.1?x", false, "", ""},
        {"socket://127.0.0.1#f", false, "", ""},
        {"socket://127.0.0.1:9100/?x", false, "", ""},
        {"socket://[::1]#f", false, "", ""},
        {"tcp://printer", false, "", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.path);
        Platform::TSocketTarget target;
        target.Host = "untouched";
        // ASSERT stops the test at the first wrong verdict, and SCOPED_TRACE names the path in the
        // failure.
        ASSERT_EQ(Platform::ParseSocketPath(c.path, target), c.valid);
        if (c.valid) {
            EXPECT_EQ(target.Host, c.host);
            EXPECT_EQ(target.Port, c.port);
        } else {
            EXPECT_EQ(target.Host, "untouched");
        }
    }
}

TEST(SocketPath, MapsLpt1ToTheNetworkOnlyWhenItsVariableSaysSo) {
    setenv("DOSDEV_LPT1", "socket://127.0.0.1:9100", 1);
    Platform::TDevicePath lpt1 = Platform::ResolveDevice("LPT1");
    EXPECT_TRUE(lpt1.Network);
    EXPECT_EQ(lpt1.Path, "socket://127.0.0.1:9100");
    setenv("DOSDEV_LPT1", "/dev/usb/lp0", 1);
    EXPECT_FALSE(Platform::ResolveDevice("LPT1").Network);
    // Unset so later tests in the process see the default mapping.
    unsetenv("DOSDEV_LPT1");
    EXPECT_FALSE(Platform::ResolveDevice("LPT1").Network);
}

// The server a socket:// address names, for the claim: one name however it is spelt. Every
// address of this host, its interfaces' included, is the local server.
TEST(ServerIdentity, IsOneNameForEachSpellingOfOneServer) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "local:9100"},
        {"[::ffff:127.0.0.1]", "local:9100"},
        {"127.0.0.2:9100", "local:9100"},
        {"0", "local:9100"},
        {"0.0.0.0", "local:9100"},
        {"[::]", "local:9100"},
        {"[::1]", "local:9100"},
        {"127.0.0.1:9101", "local:9101"},
        {"[::ffff:192.0.2.7]:9101", "192.0.2.7:9101"},
        {"192.0.2.7", "192.0.2.7:9100"},
        {"[2001:db8::7]", "[2001:db8::7]:9100"},
    };
    // Adds each address of this host's interfaces as another spelling of local:9100. Link-local
    // IPv6 addresses are skipped, and an entry without an IPv4 or IPv6 address leaves text empty
    // and adds nothing.
    ifaddrs *interfaces = nullptr;
    ASSERT_EQ(getifaddrs(&interfaces), 0);
    for (const ifaddrs *i = interfaces; i != nullptr; i = i->ifa_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text,
                      sizeof text);
        else if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 &&
                 !IN6_IS_ADDR_LINKLOCAL(
                     &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr))
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr,
                      text, sizeof text);
        // IPv6 text contains a colon and is wrapped in brackets, because ParseSocketPath refuses
        // it bare.
        if (*text)
            cases.emplace_back(std::strchr(text, ':') ? "[" + std::string(text) + "]" : text,
                               "local:9100");
    }
    // The list is freed before the loop below, whose ASSERTs return early. The cases already hold
    // their own string copies, so the list is no longer needed.
    freeifaddrs(interfaces);
    for (const auto &[host, identity] : cases) {
        SCOPED_TRACE(host);
        Platform::TSocketTarget target;
        ASSERT_TRUE(Platform::ParseSocketPath("socket://" + host, target));
        Platform::TSocketFailure failure;
        const auto addresses = Platform::ResolveSocket(target, failure);
        // Each spelling must resolve to exactly one address, so addresses[0] is the only identity
        // to check; failure.Error is printed when the count differs.
        ASSERT_EQ(addresses.size(), 1u) << "error " << failure.Error;
        EXPECT_EQ(Platform::ServerIdentity(addresses[0]), identity);
    }
}

} // namespace

namespace {

// printer-sim --listen [HOST:]PORT: loopback unless a host is given.
TEST(ListenAddress, TakesAPortAndAnOptionalHost) {
    struct TCase {
        const char *where;
        bool valid;
        const char *host, *port;
    };
    const TCase cases[] = {
        {"9100", true, "127.0.0.1", "9100"},
        {"0", true, "127.0.0.1", "0"},
        {"localhost:9101", true, "localhost", "9101"},
        {"0.0.0.0:9100", true, "0.0.0.0", "9100"},
        {"[::1]:0", true, "::1", "0"},
        {"", false, "", ""},
        {"printer", false, "", ""},
        {"65536", false, "", ""},
        {":9100", false, "", ""},
        {"::1:9100", false, "", ""}, // IPv6 needs its brackets
        {"[::1]", false, "", ""},
        {"[printer]:9100", false, "", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.where);
        // host starts as a sentinel, but only the valid cases check what it became.
        std::string host = "untouched", port;
        ASSERT_EQ(printer::parse_listen_address(c.where, host, port), c.valid);
        if (c.valid) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
