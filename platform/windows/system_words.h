// The system's own words for a Win32 error (FormatMessage), without the line
// end it puts after them; "" where it has none.
#pragma once

#include <windows.h>

#include <string>

namespace PortRules {
std::string SystemWords(DWORD Error);
} // namespace PortRules
