// The few Win32 kernel calls the port channel and the download use, over POSIX:
// an emulation with Win32's signatures and a last-error value, nothing of the
// product's own (that is in platform/port).
//
// Handles are opaque; a handle is released only by CloseHandle. Every call
// that fails sets the calling thread's last-error value (GetLastError).
//
// Where it departs from Windows:
//  - Names: LPTn and COMn map to /dev/lp<n-1> and /dev/ttyS<n-1>, or to the
//    path in DOSDEV_<NAME>; any other name is a POSIX path. A name mapped to
//    socket://HOST[:PORT] is a TCP connection to a print server.
//  - Share mode 0 is flock on the connection (any process honouring flock),
//    and TIOCEXCL on a tty (left as found when it was set before).
//  - A tty is made byte-exact (no output processing, no echo); its line
//    settings are left alone (no DCB calls are emulated). What was changed is
//    put back by CloseHandle, and by a fatal signal's handler
//    (Platform::SetFaultCleanup) when the process dies first.
//  - A parallel port (lp) is given LPABORT, so that an offline printer fails
//    a write as Windows fails one on an LPT port; a flag set before the
//    opening is left as found.
//  - Descriptors are kept above the standard streams: a handle never aliases
//    a standard one, whatever the process started with.
//  - The kind of a device (a serial line, a pseudo-terminal, lp, usblp) is
//    told by platform/device_class.h, the same as the port's rules tell it.
//  - Write time-outs apply to every kind of device, files and FIFOs included.
//    They run on this layer's own clock (platform/write_clock.h, library
//    fw_win32_clock), not the drain's (port/drain.h, which sits above it): the
//    monotonic clock, which a test links another in place of, to move time
//    instead of waiting.
//  - CloseHandle on a tty discards what is queued only after a purge or an
//    interruption; otherwise the kernel sends it.
//  - ClearCommError fills cbOutQue: a tty's TIOCOUTQ, a FIFO's FIONREAD;
//    where the kernel keeps no count (a pseudo-terminal, a USB printer), 1 or
//    the last write's size while the device refuses more, else 0. Of the
//    errors it gives only a parallel or USB printer's CE_OOP, CE_DNS and
//    CE_IOE (LPGETSTATUS); of COMSTAT nothing else.
//  - PurgeComm cannot withdraw what a FIFO holds.
//  - SetCommMask delivers no events.
#pragma once

#include <cstdint>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef std::uint32_t DWORD;
typedef DWORD *LPDWORD;
typedef void *HANDLE;
typedef HANDLE HINSTANCE;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef std::intptr_t LONG_PTR;
typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED *LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL nullptr
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// CreateFileA access, disposition and attributes.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define SYNCHRONIZE 0x00100000u
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define SW_SHOWNORMAL 1

// PurgeComm flags.
#define PURGE_TXABORT 0x0001
#define PURGE_RXABORT 0x0002
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008

// ClearCommError errors a printer's port reports: a time-out, an I/O error, the
// printer not selected (offline), out of paper.
#define CE_PTO 0x0200
#define CE_IOE 0x0400
#define CE_DNS 0x0800
#define CE_OOP 0x1000

// SetCommMask events.
#define EV_RXCHAR 0x0001
#define EV_RXFLAG 0x0002
#define EV_TXEMPTY 0x0004
#define EV_CTS 0x0008
#define EV_DSR 0x0010
#define EV_RLSD 0x0020
#define EV_BREAK 0x0040
#define EV_ERR 0x0080
#define EV_RING 0x0100

// Last-error values: those this layer sets, and the others a port on Windows
// may return, which the port's error table names.
#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_UNIT 20
#define ERROR_NOT_READY 21
#define ERROR_BAD_COMMAND 22
#define ERROR_CRC 23
#define ERROR_BAD_LENGTH 24
#define ERROR_OUT_OF_PAPER 28
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_BAD_NETPATH 53
#define ERROR_DEV_NOT_EXIST 55
#define ERROR_UNEXP_NET_ERR 59
#define ERROR_PRINTQ_FULL 61
#define ERROR_NO_SPOOL_SPACE 62
#define ERROR_PRINT_CANCELLED 63
#define ERROR_NETNAME_DELETED 64
#define ERROR_NETWORK_ACCESS_DENIED 65
#define ERROR_BAD_NET_NAME 67
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INVALID_NAME 123
#define ERROR_LOCK_FAILED 167
#define ERROR_BUSY 170
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_DIRECTORY 267
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_DEVICE 1117
#define ERROR_COUNTER_TIMEOUT 1121
#define ERROR_DEVICE_NOT_CONNECTED 1167
#define ERROR_CONNECTION_REFUSED 1225
#define ERROR_NETWORK_UNREACHABLE 1231
#define ERROR_HOST_UNREACHABLE 1232
#define ERROR_NO_SYSTEM_RESOURCES 1450
#define ERROR_TIMEOUT 1460
#define ERROR_DEVICE_REMOVED 1617
#define DNS_ERROR_RCODE_SERVER_FAILURE 9002

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

// Opens an existing device or file; never creates one. Only OPEN_EXISTING is
// supported. The DOS names LPTn and COMn (any case, optional "\\.\" prefix
// and trailing ':') map to /dev/lp<n-1> and /dev/ttyS<n-1>, or to the path in
// DOSDEV_<NAME> when that is set; any other name is a path. Share mode 0 is
// exclusive while the handle is open: a second opener honouring flock gets
// ERROR_ACCESS_DENIED (ERROR_SHARING_VIOLATION for a regular file). Where
// read-write access is refused for lack of permission the device is opened
// write-only. A tty is switched to byte-exact output (line settings untouched)
// and restored by CloseHandle; FILE_APPEND_DATA without GENERIC_WRITE or
// FILE_WRITE_DATA writes only at the end, as on Windows; a FIFO is opened
// write-only, so one that nobody reads fails to open. Returns
// INVALID_HANDLE_VALUE on failure. A name mapped to socket://HOST[:PORT]
// opens a TCP connection to a print server instead (platform/socket_port.h): each
// opening a new connection, made within a few seconds; the queue ClearCommError
// counts is what the server has not acknowledged; CloseHandle after a purge
// resets the connection. The address it reached is told by
// Platform::ConnectedAddress, for the port's own trace.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Synchronous write; lpOverlapped must be NULL. Deadline: the handle's
// WriteTotalTimeoutMultiplier * n + WriteTotalTimeoutConstant ms from the
// call's start, counted from the device's first refusal, which the call's
// non-blocking writes reach at once (none when both are 0). Partial writes are
// continued until then.
//   all written:  TRUE, *written == n.
//   time-out:     TRUE, *written < n (the count so far), last error ERROR_TIMEOUT.
//   hard error:   FALSE, *written valid (hang-up, broken pipe, disk full, I/O error).
//   interrupted:  FALSE, *written valid, ERROR_OPERATION_ABORTED (platform/interrupt.h).
//   A reader that has gone is a failure (ERROR_BROKEN_PIPE), never a signal:
//   the process's SIGPIPE is left as it is.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Restores a tty's settings, releases the connection's lock and the handle.
// What is still queued is discarded after a purge or an interruption, else
// left to the kernel. FALSE with ERROR_INVALID_HANDLE for a handle that is
// not open.
BOOL WINAPI CloseHandle(HANDLE hObject);

// Discards what the device has not yet sent (PURGE_TXABORT, PURGE_TXCLEAR),
// where the kernel allows it (a tty's queue; a pipe keeps what it holds), so
// that nothing more goes out, and makes the next CloseHandle return without
// waiting for the device. FALSE only for an invalid handle.
BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags);

// What the device has still to take (cbOutQue; the other fields 0). No line
// errors are reported; a printer (lp, usblp) reports its status as CE_OOP,
// CE_DNS and CE_IOE, read from the printer at each call. FALSE for an invalid handle, and, as for a
// comm device that has failed, with ERROR_NETNAME_DELETED for a print server's
// connection that has ended under the program (the server reset it).
BOOL WINAPI ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);

// Accepts any event mask; no events are ever delivered. FALSE only for an
// invalid handle.
BOOL WINAPI SetCommMask(HANDLE hFile, DWORD dwEvtMask);

// Read and set the handle's time-outs; a new handle has all five at 0 (no
// time-outs). They apply to every kind of device. FALSE only for an invalid
// handle.
BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);

// Blocks for dwMilliseconds, resuming after signals; returns early only when
// the program is being interrupted (platform/interrupt.h).
void WINAPI Sleep(DWORD dwMilliseconds);

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
