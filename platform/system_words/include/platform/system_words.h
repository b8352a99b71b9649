// The system's own words for a Win32 error (FormatMessage), without the line
// end it puts after them; "" where it has none. SystemWordsInALine: the same on
// one line without their full stop, as they stand in a line of the program's
// own; "error N" where the system has none.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {
std::string SystemWords(DWORD Error);
std::string SystemWordsInALine(DWORD Error);
} // namespace Platform
