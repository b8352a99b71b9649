// A printer behind a network print server as a port: DOSDEV_LPT1=socket://HOST[:PORT] makes
// each opening a raw TCP connection (port 9100 unless given). Connecting is bounded and
// interruptible; at most 4 KiB are left unacknowledged, so that the write time-outs apply to
// bytes the server has not taken; what the server has not acknowledged is counted for the close's
// drain. Failures are Win32 error codes with a cause in words for the user.
#pragma once

#include <windows.h>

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

// One address a name resolved to.
struct TSocketAddress {
    sockaddr_storage Address = {};
    socklen_t Length = 0;
};
// "127.0.0.1:9100", "[::1]:9100".
std::string AddressText(const TSocketAddress &address);

// What a failed step found out: the Win32 error and the cause in words.
struct TSocketFailure {
    DWORD Error = ERROR_SUCCESS;
    std::string Cause;
};

// The target's addresses, in the order to try them; empty with `failure` set when the name
// does not resolve (ERROR_BAD_NETPATH) or the port is not a number.
std::vector<TSocketAddress> ResolveSocket(const TSocketTarget &target, TSocketFailure &failure);

// A connection to the first address that takes one, all tries within `timeoutMs`; the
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
