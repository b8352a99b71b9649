// The port's rules over the system's calls: see port/rules.h.
#include <port/claim.h>
#include <port/device.h>
#include <port/drain.h>
#include <port/errors.h>
#include <port/rules.h>
#include <port/trace.h>

#include <platform/process.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace PortRules {
namespace {

struct TConnection {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    TDevice Device;
    COMMTIMEOUTS Timeouts = {};
    unsigned long long Handed = 0; // bytes the device's WriteFile took from us
    bool Purged = false;
    DWORD QueuedAtPurge = 0;      // what the device had still to take when purged
    DWORD Failed = ERROR_SUCCESS; // the device had failed by then (DeviceIsGone)
};

std::vector<TConnection> connections;
std::string lastCause;

TConnection *Find(HANDLE handle) {
    for (TConnection &c : connections)
        if (c.Handle == handle)
            return &c;
    return nullptr;
}

// What the device has still to take, as the system counts it: 0 where it
// keeps no queue (a parallel port's or a file's writes return once taken, and
// Windows refuses to count them), or the error of a device that has failed (a
// print server that reset the connection), which holds nothing more for the
// printer.
TQueue Queued(HANDLE handle) {
    COMSTAT status = {};
    if (::ClearCommError(handle, nullptr, &status)) // no printer status: asked for at each poll
        return {status.cbOutQue, ERROR_SUCCESS};
    const DWORD error = ::GetLastError();
    return {0, DeviceIsGone(error) ? error : ERROR_SUCCESS};
}

// Why the printer says it takes nothing ("the printer is out of paper"), where its port reports
// the printer's status (a parallel or USB printer's); "" when it reports nothing wrong.
std::string PrinterSays(HANDLE handle) {
    DWORD errors = 0;
    if (!::ClearCommError(handle, &errors, nullptr))
        return "";
    if (errors & CE_OOP)
        return ErrorWords(ERROR_OUT_OF_PAPER);
    if (errors & CE_DNS)
        return FindingWords(TFinding::PrinterOffline);
    if (errors & CE_IOE)
        return FindingWords(TFinding::PrinterError);
    return "";
}

// "LPT1 (/dev/usb/lp0): the printer is out of paper; it WHAT", or the printer WHAT when it
// says nothing of itself.
std::string StalledCause(HANDLE handle, const TDevice &device, const std::string &what) {
    const std::string said = PrinterSays(handle);
    return device.Shown() + ": " + (said.empty() ? "the printer " : said + "; it ") + what;
}

std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
    return text;
}

// The words for bytes left behind: on a device that cannot withdraw them they
// may still reach the printer.
std::string LeftWords(DWORD left) {
    return FindingWords(TFinding::StillQueued,
                        {std::to_string(left) + (left == 1 ? " byte" : " bytes")});
}

void SetCause(std::string cause) {
    lastCause = std::move(cause);
    TraceCause(lastCause);
}

// A run stopped with its main thread held: each open connection is ended as
// the port's own release ends it after a failure, nothing more reaching the
// printer, with its tally and its trace lines.
void CloseHeldConnections() {
    while (!connections.empty()) {
        const HANDLE handle = connections.back().Handle;
        PortRules::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
        PortRules::CloseHandle(handle);
    }
}

} // namespace

std::string LastCause() {
    return lastCause;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const std::int64_t start = Tracing() ? TraceNow() : 0;
    lastCause.clear();
    TDevice device = IdentifyDevice(lpFileName ? lpFileName : "");
    auto fail = [&](DWORD error, std::string cause) {
        TraceOpen(lpFileName, device.Path, error, start);
        SetCause(std::move(cause));
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    if (lpFileName != nullptr && dwShareMode == 0 && !device.ClaimKey.empty()) {
        std::string refusal = RefuseAsPort(device, ImagePath());
        if (!refusal.empty())
            return fail(ERROR_ACCESS_DENIED, device.Shown() + " " + refusal);
        std::string failure;
        DWORD error = ClaimForTask(device.ClaimKey, &failure);
        for (const std::string &key : device.MoreClaimKeys)
            if (error == ERROR_SUCCESS)
                error = ClaimForTask(key, &failure);
        if (error == ERROR_ACCESS_DENIED)
            return fail(error, device.Shown() + " " + FindingWords(TFinding::HeldByAnotherRun));
        if (error != ERROR_SUCCESS)
            return fail(error, failure.empty()
                                   ? CauseOf(device, error)
                                   : device.Shown() + " " +
                                         FindingWords(TFinding::CannotBeClaimed, {failure}));
    }
    // A capture file takes each connection after the last: it is appended to,
    // never written over from its start.
    DWORD access = dwDesiredAccess;
    if (device.Kind == TKind::File && (access & GENERIC_WRITE))
        access = (access & ~DWORD(GENERIC_WRITE)) | FILE_APPEND_DATA | SYNCHRONIZE;
    HANDLE handle = ::CreateFileA(lpFileName, access, dwShareMode, lpSecurityAttributes,
                                  dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        return fail(error, CauseOf(device, error));
    }
    TraceOpen(lpFileName, device.Path, ERROR_SUCCESS, start);
    if (Tracing() && device.Kind == TKind::Network) {
        const std::string address = ConnectedAddress(handle);
        if (!address.empty())
            TraceConnected(address);
    }
    TConnection connection;
    connection.Handle = handle;
    connection.Device = std::move(device);
    connections.push_back(std::move(connection));
    Platform::OnHeldStop(CloseHeldConnections);
    ::SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    const std::int64_t start = Tracing() ? TraceNow() : 0;
    const std::int64_t began = SystemClock().NowMs(); // for a cause: how long the device had
    DWORD ignored = 0;
    DWORD &written = lpNumberOfBytesWritten ? *lpNumberOfBytesWritten : ignored;
    BOOL ok = ::WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, &written, lpOverlapped);
    DWORD error = ok && written == nNumberOfBytesToWrite ? ERROR_SUCCESS : ::GetLastError();
    if (ok && written < nNumberOfBytesToWrite && error == ERROR_SUCCESS)
        error = ERROR_TIMEOUT; // the system's way of saying the count fell short
    TraceWrite(nNumberOfBytesToWrite, written, error, start);
    TConnection *c = Find(hFile);
    if (c)
        c->Handed += written;
    if (error == ERROR_SUCCESS) {
        lastCause.clear();
    } else if (c) {
        // A short count comes when the write's time-out has passed.
        const std::int64_t waited = SystemClock().NowMs() - began;
        if (ok && DeviceIsUnplugged(c->Device)) // gone while the write waited
            SetCause(CauseOf(c->Device, ERROR_DEVICE_NOT_CONNECTED));
        else if (ok)
            SetCause(StalledCause(
                hFile, c->Device,
                FindingWords(TFinding::TookThenNothing,
                             {std::to_string(written), std::to_string(nNumberOfBytesToWrite),
                              Seconds(waited)})));
        else
            SetCause(CauseOf(c->Device, error));
    }
    ::SetLastError(error);
    return ok;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    TracePurge(dwFlags);
    TConnection *c = Find(hFile);
    const bool transmit = dwFlags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (c && transmit && !c->Purged) {
        const TQueue queue = Queued(hFile);
        c->QueuedAtPurge = queue.Count; // the device never took these
        c->Failed = queue.Error;
        c->Purged = true;
    }
    return ::PurgeComm(hFile, dwFlags);
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    BOOL ok = ::SetCommTimeouts(hFile, lpCommTimeouts);
    TConnection *c = Find(hFile);
    if (ok && c && lpCommTimeouts)
        c->Timeouts = *lpCommTimeouts;
    return ok;
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    return ::GetCommTimeouts(hFile, lpCommTimeouts);
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    return ::SetCommMask(hFile, dwEvtMask);
}

BOOL CloseHandle(HANDLE hObject) {
    TConnection *c = Find(hObject);
    if (c == nullptr)
        return ::CloseHandle(hObject);
    TConnection connection = std::move(*c);
    connections.erase(connections.begin() + (c - connections.data()));

    TDrain drain;
    if (!connection.Purged) // else what was left is meant to be lost
        drain = Drain(
            connection.Timeouts, [&] { return Queued(hObject); }, SystemClock());
    // Counted before the close discards a queue: what is left now, after a
    // purge, is what the device could not withdraw (a pipe keeps what it holds).
    // A device that has failed holds nothing more for the printer, and no longer
    // tells what it took.
    const DWORD left = Queued(hObject).Count;
    const DWORD untaken = connection.Purged ? std::max(connection.QueuedAtPurge, left) : left;
    const DWORD failed = DeviceIsGone(drain.Error) ? drain.Error : connection.Failed;
    Platform::TPortTally tally;
    tally.Handed = connection.Handed;
    tally.Taken = -1;
    if (QueueCountIsExact(connection.Device.Kind) && failed == ERROR_SUCCESS)
        tally.Taken =
            untaken < connection.Handed ? static_cast<long long>(connection.Handed - untaken) : 0;
    // A count the kernel does not keep (a pseudo-terminal's) says nothing here.
    const bool exact = QueueCountIsExact(connection.Device.Kind);
    tally.StillQueued = exact && (drain.Error != ERROR_SUCCESS || connection.Purged) ? left : 0;
    Platform::RecordPortTally(tally);
    TraceClose(drain.Error == ERROR_SUCCESS, drain.Error);

    std::string cause;
    if (drain.Error == ERROR_TIMEOUT) // asked while the port is open
        cause = StalledCause(hObject, connection.Device,
                             FindingWords(TFinding::LastNotTaken,
                                          {std::to_string(drain.Left), Seconds(drain.WaitedMs)}));
    BOOL closed = ::CloseHandle(hObject);
    if (drain.Error == ERROR_TIMEOUT) {
        if (tally.StillQueued > 0)
            cause += "; " + LeftWords(left);
        SetCause(cause);
    } else if (DeviceIsGone(drain.Error)) {
        SetCause(CauseOf(connection.Device, drain.Error));
    }
    if (connection.Purged && tally.StillQueued > 0 && !lastCause.empty())
        lastCause += "; " + LeftWords(left);
    if (drain.Error != ERROR_SUCCESS) {
        ::SetLastError(drain.Error);
        return FALSE;
    }
    return closed;
}

} // namespace PortRules
