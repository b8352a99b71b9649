// A printer behind a network print server as a port: DOSDEV_LPT1=socket://HOST[:PORT] makes
// each opening a raw TCP connection (port 9100 unless given). Connecting is bounded and
// interruptible; at most 4 KiB are left unacknowledged, so that the write time-outs apply to
// bytes the server has not taken; what the server has not acknowledged is counted for the close's
// drain. Failures are Win32 error codes.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace Platform {

// "socket://HOST[:PORT]": a host name, an IPv4 address or an IPv6 address in brackets.
struct TSocketTarget {
    std::string Host;
    std::string Port = "9100";
};

// The target `path` names when it is a well-formed socket:// path (a lone trailing "/" allowed;
// a path, a query or a fragment not), else false with `target` untouched.
bool ParseSocketPath(const std::string &path, TSocketTarget &target);

// One address a name resolved to, and when its look-up began: the look-up counts against the
// connection's time limit.
struct TSocketAddress {
    sockaddr_storage Address = {};
    socklen_t Length = 0;
    std::chrono::steady_clock::time_point Since = {};
};
// "127.0.0.1:9100", "[::1]:9100".
std::string AddressText(const TSocketAddress &address);

// The print server `address` reaches, named one way however it is spelt, for its claim: an
// IPv4-mapped IPv6 address is its IPv4 address, and every address of this host (the loopback
// range, the unspecified address, the addresses of its interfaces) is "local".
// "local:9100", "192.0.2.7:9100", "[2001:db8::7]:9100".
std::string ServerIdentity(const TSocketAddress &address);

// What a failed step found out: the Win32 error, whose words are the error
// table's (port/errors.h).
struct TSocketFailure {
    DWORD Error = ERROR_SUCCESS;
};

// The time a look-up and the connection after it may take together.
constexpr int kSocketOpenLimitMs = 5000;

// The target's addresses, in the order to try them; empty with `failure` set when the name
// does not resolve (ERROR_BAD_NETPATH), the name server gave no answer within
// kSocketOpenLimitMs (DNS_ERROR_RCODE_SERVER_FAILURE), or an interruption ended the wait
// (ERROR_OPERATION_ABORTED). The look-up runs aside, so that the wait ends at its limit or at
// an interruption whatever the resolver does. Each answer serves the next call for the same
// target too, within its limit (the claim's identification, then the connection): one
// look-up per opening.
std::vector<TSocketAddress> ResolveSocket(const TSocketTarget &target, TSocketFailure &failure);

// A connection to the first address that takes one, all tries within `timeoutMs` of the
// look-up that found the addresses (TSocketAddress::Since); the
// descriptor (non-blocking, close-on-exec, a small send queue, no delay for small writes) and
// the address it reached, or -1 with `failure`: refused (ERROR_CONNECTION_REFUSED), no route
// (ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE), timed out (ERROR_SEM_TIMEOUT),
// interrupted (ERROR_OPERATION_ABORTED).
int ConnectSocket(const std::vector<TSocketAddress> &addresses, int timeoutMs,
                  TSocketAddress &reached, TSocketFailure &failure);

// Bytes written that the server has not acknowledged yet, those not yet sent included; 0 when
// the connection cannot tell.
int SocketUnacknowledged(int fd);

// How many more bytes may be written now so that the server has at most a few kilobytes
// (4 KiB) unacknowledged, whatever the kernel's send queue would take; 0 until it acknowledges.
std::size_t SocketRoom(int fd);

// ERROR_NETNAME_DELETED once the connection has ended under the program (the server reset it,
// or it failed), else ERROR_SUCCESS.
DWORD SocketEnded(int fd);

// The Win32 error for a failed write on the connection: a reset (ECONNRESET, or EPIPE once the
// reset is known) is ERROR_NETNAME_DELETED; anything else is mapped by `otherwise`.
DWORD SocketWriteError(int error, DWORD otherwise);

// The address each open connection reached, by the handle the Win32 stand-in gave for it, for
// whoever reports on the port (the trace): noted when the connection is made, forgotten when
// its handle is closed. "" for a handle that is no connection.
void NoteConnection(HANDLE handle, const std::string &address);
void ForgetConnection(HANDLE handle);
std::string ConnectedAddress(HANDLE handle);

// Ends the connection and closes `fd`: cleanly (a shutdown after the last byte), or when
// `abort`, with a reset, so that nothing still queued is sent.
void EndSocket(int fd, bool abort);

} // namespace Platform
