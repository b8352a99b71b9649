// CreateFileA, WriteFile, CloseHandle and the comm calls over POSIX file
// descriptors: an emulation of the Win32 calls, nothing more. See windows.h
// for each call's contract and where it departs from Windows. The product's
// own rules (the claim across the pause, the drain, the tally, the trace) are
// in platform/port.
#include <windows.h>

#include <platform/device_class.h>
#include <platform/devmap.h>
#include <platform/interrupt.h>
#include <platform/process.h>
#include <platform/socket_port.h>
#include <platform/wait_limit.h>
#include <platform/write_clock.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = Platform::WriteClock;
using Milliseconds = std::chrono::milliseconds;

thread_local DWORD lastError = ERROR_SUCCESS;

constexpr Milliseconds kMaxBackoff{16};

enum class Kind { File, Tty, Fifo, LinePrinter, UsbPrinter, Device, Socket };

struct Port {
    int fd = -1;
    Kind kind = Kind::Device;
    bool locked = false;
    bool exclusiveTty = false;
    bool abortSet = false; // LPABORT set by this opening, to clear at its close
    bool restoreTermios = false;
    bool queueCounted = false; // a tty whose kernel counts what the device has still to take
    termios saved = {};
    COMMTIMEOUTS timeouts = {};
    DWORD lastWrite = 0;
    bool purged = false;
    int faultSlot = -1;
    bool pipeMayRaise = false; // a FIFO whose broken pipe would raise SIGPIPE
};

// The ttys the program has changed, for a fault that ends the process before
// CloseHandle can run: the signal handler puts them back from here with
// async-signal-safe calls only. A slot is in use while its fd is >= 0.
struct FaultSlot {
    std::atomic<int> fd{-1};
    termios saved = {};
    bool exclusive = false;
};
FaultSlot faultSlots[8];

void RestoreTtysAfterFault() {
    for (auto &slot : faultSlots) {
        int fd = slot.fd.load();
        if (fd < 0)
            continue;
        tcflush(fd, TCOFLUSH);
        tcsetattr(fd, TCSANOW, &slot.saved);
        if (slot.exclusive)
            ioctl(fd, TIOCNXCL);
    }
}

void WatchForFaults(Port &port) {
    Platform::SetFaultCleanup(RestoreTtysAfterFault);
    for (int i = 0; i < int(std::size(faultSlots)); ++i) {
        if (faultSlots[i].fd.load() >= 0)
            continue;
        faultSlots[i].saved = port.saved;
        faultSlots[i].exclusive = port.exclusiveTty;
        faultSlots[i].fd.store(port.fd); // published last: the handler sees a whole slot
        port.faultSlot = i;
        return;
    }
}

Port *PortOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return static_cast<Port *>(handle);
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENXIO: // a device without hardware behind it, a FIFO nobody reads
    case ENODEV:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EWOULDBLOCK:
    case EBUSY: // TIOCEXCL, or a driver that takes one opener
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG: // past the file-size limit (ulimit -f): SIGXFSZ is handled, the write fails
        return ERROR_FILE_TOO_LARGE;
    case EIO:
        return ERROR_IO_DEVICE;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// How a writer waits for a device that is not taking data.
struct Waiter {
    bool pollSaidReady = false; // the last poll answered "ready", yet the write would block
    Milliseconds backoff{1};
};

// Waits until `fd` may take more data, `left` has passed (< 0: no deadline)
// or an interrupt arrives, whichever is first, on WriteFile's clock. A driver
// whose poll answers "ready" while its write would still block (lp) is met
// with a growing back-off, never a spin.
void WaitWritable(int fd, Milliseconds left, Waiter &waiter) {
    if (waiter.pollSaidReady) {
        auto pause = left.count() >= 0 ? std::min(waiter.backoff, left) : waiter.backoff;
        pollfd none = {-1, 0, 0};
        Platform::WriteClockPoll(&none, 1, static_cast<int>(pause.count()));
        waiter.backoff = std::min(waiter.backoff * 2, kMaxBackoff);
        return;
    }
    pollfd p = {fd, POLLOUT, 0};
    waiter.pollSaidReady = Platform::WriteClockPoll(&p, 1, static_cast<int>(left.count())) > 0;
}

bool SetUpTty(Port &port) {
    if (tcgetattr(port.fd, &port.saved) != 0)
        return false;
    termios raw = port.saved;
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (tcsetattr(port.fd, TCSANOW, &raw) != 0)
        return false;
    port.restoreTermios = true;
    termios check = {};
    if (tcgetattr(port.fd, &check) != 0 || (check.c_oflag & OPOST) || (check.c_lflag & ECHO))
        return false; // output would not be byte-exact
    return true;
}

bool Writable(int fd) {
    pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

// What the kernel holds for the device and counts: a tty's output queue (not a
// pseudo-terminal's, which keeps no count), a FIFO's unread bytes, what a
// print server has not acknowledged; 0 where it keeps no count.
std::uint64_t Counted(const Port &port) {
    int count = 0;
    switch (port.kind) {
    case Kind::Tty:
        return port.queueCounted && ioctl(port.fd, TIOCOUTQ, &count) == 0 && count > 0
                   ? std::uint64_t(count)
                   : 0;
    case Kind::Fifo:
        return ioctl(port.fd, FIONREAD, &count) == 0 && count > 0 ? std::uint64_t(count) : 0;
    case Kind::Socket: // a purged connection is reset at its close, which drops it all
        return port.purged ? 0 : std::uint64_t(Platform::SocketUnacknowledged(port.fd));
    default:
        return 0;
    }
}

// The kind of the device behind `fd`, of the class its node has
// (platform/device_class.h); `counted` tells whether a tty's kernel counts
// what the line has still to send. A tty the class does not show (no sysfs)
// is still a tty, made byte-exact, its count taken as kept.
Kind KindOf(Platform::TDeviceClass deviceClass, int fd, bool &counted) {
    counted = false;
    switch (deviceClass) {
    case Platform::TDeviceClass::File:
        return Kind::File;
    case Platform::TDeviceClass::Fifo:
        return Kind::Fifo;
    case Platform::TDeviceClass::LinePrinter:
        return Kind::LinePrinter;
    case Platform::TDeviceClass::UsbPrinter:
        return Kind::UsbPrinter;
    case Platform::TDeviceClass::PseudoTerminal:
        return isatty(fd) ? Kind::Tty : Kind::Device;
    case Platform::TDeviceClass::SerialLine:
    case Platform::TDeviceClass::Device:
    case Platform::TDeviceClass::Other:
        break;
    }
    counted = isatty(fd) != 0;
    return counted ? Kind::Tty : Kind::Device;
}

// The printer's status, as Windows reports a parallel printer's: CE_OOP out of
// paper, CE_DNS not selected (offline), CE_IOE an error; 0 for any other device.
DWORD PrinterErrors(const Port &port) {
    int status = 0;
    if (port.kind != Kind::LinePrinter && port.kind != Kind::UsbPrinter)
        return 0;
    if (ioctl(port.fd, LPGETSTATUS, &status) != 0)
        return 0;
    DWORD errors = 0;
    if (status & LP_POUTPA)
        errors |= CE_OOP;
    if (!(status & LP_PSELECD))
        errors |= CE_DNS;
    if (!(status & LP_PERRORP))
        errors |= CE_IOE;
    return errors;
}

// What the device has still to take: the kernel's count where it keeps one;
// else, while the device does not take more (a tty held by flow control, whose
// pty keeps no count; a USB printer with a write in flight), the last write.
int Pending(const Port &port) {
    int count = 0;
    switch (port.kind) {
    case Kind::Tty:
        if (ioctl(port.fd, TIOCOUTQ, &count) != 0)
            count = 0;
        return count > 0 ? count : Writable(port.fd) ? 0 : 1;
    case Kind::UsbPrinter:
    case Kind::Device:
        return Writable(port.fd) ? 0 : static_cast<int>(std::max<DWORD>(port.lastWrite, 1));
    default: // the kernel's count (a FIFO, a connection); 0 for a file, or a parallel port
             // whose writes return once the printer took them
        return static_cast<int>(Counted(port));
    }
}

void Release(Port *port) {
    if (port->faultSlot >= 0)
        faultSlots[port->faultSlot].fd.store(-1);
    if (port->kind == Kind::Tty) {
        if (Platform::Interrupted() || port->purged)
            tcflush(port->fd, TCOFLUSH); // send nothing more
        if (port->restoreTermios)
            tcsetattr(port->fd, TCSANOW, &port->saved);
        if (port->exclusiveTty)
            ioctl(port->fd, TIOCNXCL);
    }
    if (port->abortSet)
        ioctl(port->fd, LPABORT, 0);
    if (port->locked)
        flock(port->fd, LOCK_UN);
    if (port->kind == Kind::Socket) { // a reset drops what is queued: nothing more goes out
        Platform::ForgetConnection(port);
        Platform::EndSocket(port->fd, Platform::Interrupted() || port->purged);
    } else
        close(port->fd);
    delete port;
}

// Whether a write to `fd` of this kind may raise SIGPIPE with the signal's
// default action, which ends the process: a FIFO's, where SIGPIPE is not
// ignored. (A connection is written with MSG_NOSIGNAL.)
bool PipeMayRaise(Kind kind) {
    if (kind != Kind::Fifo)
        return false;
    struct sigaction current = {};
    return sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_IGN;
}

// Win32's WriteFile fails on a pipe or a connection whose reader has gone
// (ERROR_BROKEN_PIPE, ERROR_NETNAME_DELETED) and raises no signal. Where
// SIGPIPE could end the process, the write holds it on this thread and takes
// back the one it raised itself, leaving any other pending.
ssize_t WriteWithoutSignal(const Port &port, const void *bytes, std::size_t count) {
    if (port.kind == Kind::Socket)
        return send(port.fd, bytes, count, MSG_NOSIGNAL);
    if (!port.pipeMayRaise)
        return write(port.fd, bytes, count);
    sigset_t pipe = {}, old = {}, pending = {};
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = write(port.fd, bytes, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !pendingBefore) {
        const timespec now = {0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

HANDLE Fail(Port *port, DWORD error) {
    if (port)
        Release(port);
    lastError = error;
    return INVALID_HANDLE_VALUE;
}

// A connection to the print server that `path` (socket://HOST[:PORT]) names, to
// the first of its addresses that answers, noted for Platform::ConnectedAddress.
HANDLE OpenSocket(const std::string &path) {
    Platform::TSocketTarget target;
    if (!Platform::ParseSocketPath(path, target))
        return Fail(nullptr, ERROR_INVALID_NAME);
    Platform::TSocketFailure failure;
    std::vector<Platform::TSocketAddress> addresses = Platform::ResolveSocket(target, failure);
    if (addresses.empty())
        return Fail(nullptr, failure.Error);
    Platform::TSocketAddress reached;
    int fd = Platform::ConnectSocket(addresses, Platform::kSocketOpenLimitMs, reached, failure);
    if (fd < 0)
        return Fail(nullptr, failure.Error);
    auto *port = new Port;
    port->fd = fd;
    port->kind = Kind::Socket;
    Platform::NoteConnection(port, Platform::AddressText(reached));
    lastError = ERROR_SUCCESS;
    return port;
}

} // namespace

DWORD WINAPI GetLastError() {
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                          HANDLE hTemplateFile) {
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr)
        return Fail(nullptr, ERROR_INVALID_PARAMETER);
    if (Platform::Interrupted())
        return Fail(nullptr, ERROR_OPERATION_ABORTED);

    Platform::TDevicePath device = Platform::ResolveDevice(lpFileName);
    if (device.Path.empty())
        return Fail(nullptr, ERROR_PATH_NOT_FOUND);
    if (device.Network)
        return OpenSocket(device.Path);

    int access = O_RDONLY;
    const DWORD writeAnywhere = GENERIC_WRITE | FILE_WRITE_DATA;
    const bool reads = dwDesiredAccess & GENERIC_READ;
    const bool writes = dwDesiredAccess & (writeAnywhere | FILE_APPEND_DATA);
    const bool appendOnly =
        (dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & writeAnywhere);
    if (reads && writes)
        access = O_RDWR;
    else if (writes)
        access = O_WRONLY;
    struct stat target = {};
    bool exists = stat(device.Path.c_str(), &target) == 0;
    // A FIFO is opened for writing only: with no reader the open fails, and a
    // reader that goes away is a broken pipe, not a buffer that fills silently.
    if (writes && exists && S_ISFIFO(target.st_mode))
        access = O_WRONLY;
    const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(device.Path.c_str(), access | flags);
    // Nothing is ever read: a device the user may only write is opened for writing.
    if (fd < 0 && access == O_RDWR && (errno == EACCES || errno == EPERM))
        fd = open(device.Path.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return Fail(nullptr, ErrorFromErrno(errno));
    // Never on a standard stream's number, whatever the program started with.
    fd = Platform::AboveStandardStreams(fd);
    if (fd < 0)
        return Fail(nullptr, ErrorFromErrno(errno));

    auto *port = new Port;
    port->fd = fd;
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return Fail(port, ErrorFromErrno(errno));
    port->kind = KindOf(Platform::DeviceClassOf(st), fd, port->queueCounted);
    port->pipeMayRaise = PipeMayRaise(port->kind);

    // Share mode 0: no second opener, in this process or another, while open.
    if (dwShareMode == 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return Fail(port, errno != EWOULDBLOCK       ? ErrorFromErrno(errno)
                              : port->kind == Kind::File ? ERROR_SHARING_VIOLATION
                                                         : ERROR_ACCESS_DENIED);
        port->locked = true;
    }
    switch (port->kind) {
    case Kind::File:
        if (appendOnly && fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK) != 0)
            return Fail(port, ErrorFromErrno(errno));
        break;
    case Kind::Tty:
        if (dwShareMode == 0) {
            // A flag set before the run is left as found.
            int already = 0;
            if (ioctl(fd, TIOCGEXCL, &already) != 0)
                already = 0;
            if (!already) {
                if (ioctl(fd, TIOCEXCL) != 0)
                    return Fail(port, ErrorFromErrno(errno));
                port->exclusiveTty = true;
            }
        }
        if (!SetUpTty(*port))
            return Fail(port, ERROR_GEN_FAILURE);
        WatchForFaults(*port);
        break;
    case Kind::LinePrinter: {
        // An offline printer fails a write, as Windows fails an LPT write, instead of holding
        // it; the flag is the device's, so one set before the run is left as found.
        int lpFlags = 0;
        if ((ioctl(fd, LPGETFLAGS, &lpFlags) != 0 || !(lpFlags & LP_ABORT)) &&
            ioctl(fd, LPABORT, 1) == 0)
            port->abortSet = true;
        break;
    }
    default:
        break;
    }
    lastError = ERROR_SUCCESS;
    return port;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    DWORD ignored = 0;
    DWORD &written = lpNumberOfBytesWritten ? *lpNumberOfBytesWritten : ignored;
    written = 0;
    Port *port = PortOf(hFile);
    if (port == nullptr)
        return FALSE;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    port->lastWrite = nNumberOfBytesToWrite;
    const auto *bytes = static_cast<const unsigned char *>(lpBuffer);
    // The clock is read only once the device refuses: a write it takes at once
    // (nearly every write) costs no clock reading. The wait's limit counts
    // every byte still to go, those queued ahead included, and starts again
    // whenever the device takes one (platform/wait_limit.h).
    Clock::time_point deadline;
    bool hasDeadline = false;
    std::uint64_t toGo = UINT64_MAX; // at the last look: queued ahead, and ours not handed over
    Waiter waiter;
    while (written < nNumberOfBytesToWrite) {
        if (Platform::Interrupted()) {
            lastError = ERROR_OPERATION_ABORTED;
            return FALSE;
        }
        std::size_t room = nNumberOfBytesToWrite - written;
        if (port->kind == Kind::Socket) // only a few kilobytes unacknowledged, whatever the kernel
            room = std::min<std::size_t>(room, Platform::SocketRoom(port->fd));
        ssize_t n = room > 0 ? WriteWithoutSignal(*port, bytes + written, room) : 0;
        if (n > 0) {
            written += static_cast<DWORD>(n);
            waiter = Waiter();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            const int error = errno;
            lastError = port->kind == Kind::Socket
                            ? Platform::SocketWriteError(error, ErrorFromErrno(error))
                            : ErrorFromErrno(error);
            return FALSE;
        }
        const Clock::time_point now = Platform::WriteClockNow(); // one reading a wait
        const std::uint64_t still = Counted(*port) + (nNumberOfBytesToWrite - written);
        if (still < toGo) { // the first wait, or the device took some: the limit starts again
            toGo = still;
            std::int64_t limit = 0;
            hasDeadline = Platform::WaitLimitMs(port->timeouts, still, limit);
            deadline = now + Milliseconds(limit);
        }
        if (hasDeadline && now >= deadline) {
            lastError = ERROR_TIMEOUT; // a time-out is not an error: the count tells
            return TRUE;
        }
        Milliseconds left{-1}; // no deadline: until the device or an interrupt
        if (hasDeadline)
            left = std::chrono::ceil<Milliseconds>(deadline - now);
        if (room == 0) // the socket is writable, the server has yet to acknowledge
            waiter.pollSaidReady = true;
        WaitWritable(port->fd, left, waiter);
    }
    lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    Port *port = PortOf(hObject);
    if (port == nullptr)
        return FALSE;
    Release(port);
    lastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags) {
    Port *port = PortOf(hFile);
    if (port == nullptr)
        return FALSE;
    if (dwFlags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
        if (port->kind == Kind::Tty)
            tcflush(port->fd, TCOFLUSH);
        port->purged = true;
    }
    return TRUE;
}

BOOL WINAPI ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    Port *port = PortOf(hFile);
    if (port == nullptr)
        return FALSE;
    // A connection the print server has reset is a device that has failed: the call fails.
    if (port->kind == Kind::Socket) {
        const DWORD ended = Platform::SocketEnded(port->fd);
        if (ended != ERROR_SUCCESS) {
            lastError = ended;
            return FALSE;
        }
    }
    if (lpErrors)
        *lpErrors = PrinterErrors(*port);
    if (lpStat) {
        *lpStat = COMSTAT{};
        lpStat->cbOutQue = static_cast<DWORD>(Pending(*port));
    }
    return TRUE;
}

BOOL WINAPI SetCommMask(HANDLE hFile, DWORD) {
    return PortOf(hFile) != nullptr; // no events are ever delivered
}

namespace {

// The port behind a handle and a timeouts record both given, or null with
// the last error set.
Port *TimeoutsPort(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    Port *port = PortOf(hFile);
    if (port != nullptr && lpCommTimeouts == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return port;
}

} // namespace

BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    Port *port = TimeoutsPort(hFile, lpCommTimeouts);
    if (port == nullptr)
        return FALSE;
    *lpCommTimeouts = port->timeouts;
    return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    Port *port = TimeoutsPort(hFile, lpCommTimeouts);
    if (port == nullptr)
        return FALSE;
    port->timeouts = *lpCommTimeouts;
    return TRUE;
}
