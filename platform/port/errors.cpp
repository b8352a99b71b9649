// The one table of the port's errors: names in the trace, words for the user.
#include <port/errors.h>

#include <iterator>

namespace PortRules {
namespace {

// One row per code: Name is what ErrorName and ErrorResult give for trace lines; Words is what
// ErrorWords gives for a cause shown to the user.
struct TError {
    DWORD Code;
    const char *Name;  // in the trace
    const char *Words; // in a cause
};

// Find takes the first row whose code matches. Different codes may share words: a sharing
// violation and busy both read as held by another program or run.
const TError kErrors[] = {
    {ERROR_FILE_NOT_FOUND, "file not found", "does not exist"},
    {ERROR_PATH_NOT_FOUND, "path not found", "does not exist"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files", "too many files are open"},
    {ERROR_ACCESS_DENIED, "access denied", "permission denied"},
    {ERROR_INVALID_HANDLE, "invalid handle", "is not open"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory", "out of memory"},
    {ERROR_GEN_FAILURE, "general failure", "the device failed"},
    {ERROR_SHARING_VIOLATION, "sharing violation", "is held by another program or run"},
    {ERROR_NOT_SUPPORTED, "not supported", "cannot be used as a port"},
    {ERROR_INVALID_PARAMETER, "invalid parameter", "was given a call it cannot take"},
    {ERROR_BROKEN_PIPE, "broken pipe", "the printer hung up"},
    {ERROR_DISK_FULL, "disk full", "the disk is full"},
    {ERROR_FILE_TOO_LARGE, "file too large", "the file has reached its size limit (ulimit -f)"},
    {ERROR_BUSY, "busy", "is held by another program or run"},
    {ERROR_OPERATION_ABORTED, "aborted", "the run was interrupted"},
    {ERROR_IO_DEVICE, "I/O device error", "an I/O error"},
    {ERROR_DEVICE_NOT_CONNECTED, "device not connected", "no device is connected behind it"},
    {ERROR_TIMEOUT, "timeout", "timed out"},
    {ERROR_BAD_NETPATH, "network path not found", "the print server's name does not resolve"},
    {ERROR_NETNAME_DELETED, "connection reset", "the print server reset the connection"},
    {ERROR_SEM_TIMEOUT, "connection timed out",
     "the print server did not answer within 5 s (a wrong address, or a firewall)"},
    {ERROR_INVALID_NAME, "invalid name", "is not socket://HOST[:PORT]"},
    {ERROR_CONNECTION_REFUSED, "connection refused",
     "the print server refused the connection (nothing listens on that port)"},
    {ERROR_NETWORK_UNREACHABLE, "network unreachable", "no route to the print server's network"},
    {ERROR_HOST_UNREACHABLE, "host unreachable", "no route to the print server"},
};

// A linear scan over the table; nullptr when the code has no row.
const TError *Find(DWORD error) {
    for (const TError &e : kErrors)
        if (e.Code == error)
            return &e;
    return nullptr;
}

} // namespace

// A code with no row gives the generic "error", so a trace line always has a name.
const char *ErrorName(DWORD Error) {
    const TError *e = Find(Error);
    return e ? e->Name : "error";
}

// A code with no row gives "", so callers must be ready to compose a cause without these words.
const char *ErrorWords(DWORD Error) {
    const TError *e = Find(Error);
    return e ? e->Words : "";
}

bool DeviceIsGone(DWORD Error) {
    switch (Error) {
    case ERROR_NETNAME_DELETED:
    case ERROR_BROKEN_PIPE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_IO_DEVICE:
        return true;
    default:
        return false;
    }
}

// Example: ERROR_ACCESS_DENIED (5) gives "error 5 (access denied)". A code with no row gives
// "error N (error)".
std::string ErrorResult(DWORD Error) {
    if (Error == ERROR_SUCCESS)
        return "ok";
    return "error " + std::to_string(Error) + " (" + ErrorName(Error) + ")";
}

} // namespace PortRules
