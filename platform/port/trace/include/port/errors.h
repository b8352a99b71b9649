// The one table of the Win32 errors the port may meet: each code's name in the
// trace ("access denied") and what it means for the user, in words ("permission
// denied"); a cause says an error in the table's words, after the device. The
// system's errors are mapped to these codes where they arise (the POSIX
// stand-in maps errno; Windows gives them).
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

namespace PortRules {

// "access denied"; "error" for a code not in the table.
const char *ErrorName(DWORD Error);
// "permission denied"; "" for a code not in the table.
const char *ErrorWords(DWORD Error);
// "ok", or "error 5 (access denied)": the result as the trace shows it.
std::string ErrorResult(DWORD Error);

// The error says that the device, or the connection to it, has failed (reset,
// hung up, gone, an I/O error): nothing more will reach the printer through it.
// Not so for an error that says a call does not apply to the device (Windows
// refuses ClearCommError on a file or a parallel port).
bool DeviceIsGone(DWORD Error);

// What the port's rules find out for themselves, which no system error names:
// each finding's words, in the table's style, with the details in the places
// its words keep for them ("took 3 of 512 bytes in 0.3 s, ..."). Every word
// of a cause comes from this table or the error table above.
enum class TFinding {
    HeldByAnotherRun, // "is held by another run of fwdownload, or another program, ..."
    CannotBeClaimed,  // "cannot be claimed: WHY"
    MappedToNothing,  // "is mapped to no device (its DOSDEV_ variable is empty)"
    GroupMayUse,      // "members of the group GROUP may use it"
    Unplugged,        // "is gone: it was unplugged or switched off"
    FifoNobodyReads,  // "is a FIFO that nothing reads (no printer is listening)"
    IsTheImage,       // "is the firmware image itself"
    IsOwnOutput,      // "is the program's own standard output"
    IsOwnError,       // "is the program's own standard error"
    PrinterOffline,   // "the printer is offline"
    PrinterError,     // "the printer reports an error"
    TookThenNothing,  // "took N of M bytes in T, then nothing more within the time-out"
    LastNotTaken,     // "had not taken the last N bytes after T"
    StillQueued,      // "N bytes still queued in the port, which may yet reach the printer"
};
std::string FindingWords(TFinding Finding, std::initializer_list<std::string> Details = {});

} // namespace PortRules
