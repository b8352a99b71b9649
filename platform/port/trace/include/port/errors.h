// The one table of the Win32 errors the port may meet: each code's name in the
// trace ("access denied") and what it means for the user, in words ("permission
// denied"); a cause says an error in the table's words, after the device. The
// system's errors are mapped to these codes where they arise (the POSIX
// stand-in maps errno; Windows gives them).
#pragma once

#include <windows.h>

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

} // namespace PortRules
