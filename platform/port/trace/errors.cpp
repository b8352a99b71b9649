// The one table of the port's errors and findings: names in the trace, words
// for the user.
#include <port/errors.h>

#include <iterator>

namespace PortRules {
namespace {

// One row of the error table: a Win32 code, its short name for a trace line, and the words a cause
// puts after the device's name.
struct TError {
    DWORD Code;
    const char *Name;  // in the trace
    const char *Words; // in a cause
};

// Every error a port's calls (CreateFileA, WriteFile, ClearCommError,
// PurgeComm, SetCommTimeouts, CloseHandle) may return on a parallel, serial,
// USB or network port, or a printer share, has its name here.
const TError kErrors[] = {
    {ERROR_INVALID_FUNCTION, "invalid function", "cannot be used as a port"},
    {ERROR_FILE_NOT_FOUND, "file not found", "does not exist"},
    {ERROR_PATH_NOT_FOUND, "path not found", "does not exist"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files", "too many files are open"},
    {ERROR_ACCESS_DENIED, "access denied", "permission denied"},
    {ERROR_INVALID_HANDLE, "invalid handle", "is not open"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory", "out of memory"},
    {ERROR_BAD_UNIT, "bad unit", "the device cannot be found"},
    {ERROR_NOT_READY, "not ready", "the printer is not ready (off, offline or hung up)"},
    {ERROR_BAD_COMMAND, "bad command", "the device does not take that command"},
    {ERROR_CRC, "data error", "the data was garbled on the line"},
    {ERROR_BAD_LENGTH, "bad length", "the device does not take a call of that length"},
    {ERROR_OUT_OF_PAPER, "out of paper", "the printer is out of paper"},
    {ERROR_WRITE_FAULT, "write fault", "the device failed to write"},
    {ERROR_READ_FAULT, "read fault", "the device failed to read"},
    {ERROR_GEN_FAILURE, "general failure", "the device failed"},
    {ERROR_SHARING_VIOLATION, "sharing violation", "is held by another program or run"},
    {ERROR_LOCK_VIOLATION, "lock violation", "is locked by another program"},
    {ERROR_HANDLE_EOF, "end of file", "reached its end"},
    {ERROR_NOT_SUPPORTED, "not supported", "cannot be used as a port"},
    {ERROR_INVALID_PARAMETER, "invalid parameter", "was given a call it cannot take"},
    {ERROR_BROKEN_PIPE, "broken pipe", "the printer hung up"},
    {ERROR_DISK_FULL, "disk full", "the disk is full"},
    {ERROR_FILE_TOO_LARGE, "file too large", "the file has reached its size limit (ulimit -f)"},
    {ERROR_LOCK_FAILED, "lock failed", "cannot be claimed: its lock file cannot be used"},
    {ERROR_BUSY, "busy", "is held by another program or run"},
    {ERROR_NO_DATA, "pipe closing", "the printer hung up"},
    {ERROR_PIPE_NOT_CONNECTED, "pipe not connected", "the printer hung up"},
    {ERROR_OPERATION_ABORTED, "aborted", "the run was interrupted"},
    {ERROR_IO_DEVICE, "I/O device error", "an I/O error"},
    {ERROR_COUNTER_TIMEOUT, "counter timeout", "timed out"},
    {ERROR_DEVICE_NOT_CONNECTED, "device not connected", "no device is connected behind it"},
    {ERROR_TIMEOUT, "timeout", "timed out"},
    {ERROR_BAD_NETPATH, "network path not found", "the print server's name does not resolve"},
    {DNS_ERROR_RCODE_SERVER_FAILURE, "name server gave no answer",
     "the print server's name could not be looked up: the name server gave no answer in time"},
    {ERROR_DEV_NOT_EXIST, "device gone", "the device is no longer there"},
    {ERROR_UNEXP_NET_ERR, "network error", "an unexpected network error"},
    {ERROR_PRINTQ_FULL, "print queue full", "the printer share's queue is full"},
    {ERROR_NO_SPOOL_SPACE, "no spool space", "the printer share has no room to spool"},
    {ERROR_PRINT_CANCELLED, "print cancelled", "the printer share's job was cancelled"},
    {ERROR_NETNAME_DELETED, "connection reset", "the print server reset the connection"},
    {ERROR_NETWORK_ACCESS_DENIED, "network access denied", "the share denies access"},
    {ERROR_BAD_NET_NAME, "network name not found", "the share does not exist"},
    {ERROR_SEM_TIMEOUT, "connection timed out",
     "the print server did not answer within 5 s (a wrong address, or a firewall)"},
    {ERROR_INVALID_NAME, "invalid name", "is not socket://HOST[:PORT]"},
    {ERROR_DIRECTORY, "directory", "is a folder, not a device"},
    {ERROR_CONNECTION_REFUSED, "connection refused",
     "the print server refused the connection (nothing listens on that port)"},
    {ERROR_NETWORK_UNREACHABLE, "network unreachable", "no route to the print server's network"},
    {ERROR_HOST_UNREACHABLE, "host unreachable", "no route to the print server"},
    {ERROR_NO_SYSTEM_RESOURCES, "no system resources", "the system ran out of resources"},
    {ERROR_DEVICE_REMOVED, "device removed", "the device was removed"},
};

// This is a linear search that returns the first row with a matching code. It returns null for a
// code not in the table, and ErrorName and ErrorWords turn that into their own defaults.
const TError *Find(DWORD error) {
    for (const TError &e : kErrors)
        if (e.Code == error)
            return &e;
    return nullptr;
}

// The findings' words; "{}" marks where a detail goes, in order.
struct TFindingWords {
    // This is matched against the finding FindingWords is given. Only findings listed in kFindings
    // have any words.
    TFinding Finding;
    const char *Words;
};
// Each finding's text uses "{}" for the places a detail goes, and FindingWords fills them in the
// order the details are given.
const TFindingWords kFindings[] = {
    {TFinding::HeldByAnotherRun,
     "is held by another run of fwdownload, or another program, until its download ends"},
    {TFinding::CannotBeClaimed, "cannot be claimed: {}"},
    {TFinding::MappedToNothing, "is mapped to no device (its DOSDEV_ variable is empty)"},
    {TFinding::GroupMayUse, "members of the group {} may use it"},
    {TFinding::Unplugged, "is gone: it was unplugged or switched off"},
    {TFinding::FifoNobodyReads, "is a FIFO that nothing reads (no printer is listening)"},
    {TFinding::IsTheImage, "is the firmware image itself"},
    {TFinding::IsOwnOutput, "is the program's own standard output"},
    {TFinding::IsOwnError, "is the program's own standard error"},
    {TFinding::PrinterOffline, "the printer is offline"},
    {TFinding::PrinterError, "the printer reports an error"},
    {TFinding::TookThenNothing, "took {} of {} bytes in {}, then nothing more within the time-out"},
    {TFinding::LastNotTaken, "had not taken the last {} bytes after {}"},
    {TFinding::StillQueued, "{} still queued in the port, which may yet reach the printer"},
};

} // namespace

std::string FindingWords(TFinding Finding, std::initializer_list<std::string> Details) {
    // A finding with no row here keeps these empty words, so the result is an empty string
    // whatever details are passed.
    const char *words = "";
    // The loop does not stop at a match, so the last row for a finding is the one used.
    for (const TFindingWords &f : kFindings)
        if (f.Finding == Finding)
            words = f.Words;
    std::string text;
    auto detail = Details.begin();
    // This copies the words one character at a time and replaces each "{}" with the next detail.
    // For example, TookThenNothing with {"3", "512", "0.3 s"} gives "took 3 of 512 bytes in 0.3 s,
    // then nothing more within the time-out". Details beyond the number of placeholders are
    // ignored.
    for (const char *c = words; *c != '\0'; ++c) {
        // Reading c[1] stays inside the string: c[0] is '{' and not the terminator, so c[1] is at
        // worst the terminating '\0'. A '{' that is not followed by '}' is copied as it is.
        if (c[0] == '{' && c[1] == '}') {
            // When the details run out before the placeholders do, each remaining "{}" becomes an
            // empty string.
            text += detail != Details.end() ? *detail++ : std::string();
            // This skips the '}' so that the loop's own ++c moves to the character after the
            // placeholder.
            ++c;
        } else {
            text += *c;
        }
    }
    return text;
}

const char *ErrorName(DWORD Error) {
    const TError *e = Find(Error);
    // A code that is not in the table still gets a name for the trace, so a trace line never shows
    // an empty name.
    return e ? e->Name : "error";
}

const char *ErrorWords(DWORD Error) {
    const TError *e = Find(Error);
    // An empty result lets a caller tell that the table has no words for this code, for example to
    // fall back on the error's name.
    return e ? e->Words : "";
}

bool DeviceIsGone(DWORD Error) {
    // Only these four codes count as the device having gone. Every other code, including the other
    // codes whose words say the printer hung up, returns false.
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

std::string ErrorResult(DWORD Error) {
    if (Error == ERROR_SUCCESS)
        return "ok";
    // For example, ERROR_ACCESS_DENIED (5) gives "error 5 (access denied)". A code that is not in
    // the table still shows its number, followed by "(error)".
    return "error " + std::to_string(Error) + " (" + ErrorName(Error) + ")";
}

} // namespace PortRules
