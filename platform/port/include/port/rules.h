// The port's rules: what the program promises about the port beyond what the
// system's own calls do. TCom reaches them through the calls it makes (the
// port library sees route/include/windows.h, which sends every port call it makes
// here); each rule then calls the system's function (kernel32, or the POSIX
// stand-in) with the same arguments, but for a capture file's access.
//
//  - The claim (port/claim.h): an exclusive opening (share mode 0) claims the
//    device from the first opening to the end of the task, across the pause.
//  - A capture file (a regular file as the port) is opened to append
//    (FILE_APPEND_DATA): each connection follows the last, none writes over.
//  - Refusals: a device that is the firmware image or the program's own
//    standard output or error is refused (ERROR_ACCESS_DENIED) before it is
//    opened.
//  - The drain (port/drain.h): CloseHandle first waits, bounded by the
//    handle's write time-outs, until the device has taken what is queued, or
//    has failed.
//  - The tally: what each connection handed to the port, what the device took
//    and what stayed queued (Platform::LastPortTally).
//  - The trace (port/trace.h): a line per call.
//  - The cause: why the last call failed, in words (LastCause).
#pragma once

#include <port/image.h>

#include <windows.h>

#include <string>

namespace PortRules {

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// Drains (unless purged), records the tally, then closes. FALSE with
// ERROR_TIMEOUT when the queue did not drain within the write time-outs,
// ERROR_OPERATION_ABORTED when interrupted, or at once with the device's error
// when it failed meanwhile (ERROR_NETNAME_DELETED: the print server reset the
// connection); the handle is closed in any case.
BOOL CloseHandle(HANDLE hObject);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
// No rule of their own: the system's calls, passed on, so that no port call
// of TCom's goes around the rules.
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);

// Why the last of these calls failed, or fell short, on a line for the user:
// the device and what went wrong ("/dev/lp0 does not exist"); "" when the
// last call succeeded or nothing is known.
std::string LastCause();

} // namespace PortRules
