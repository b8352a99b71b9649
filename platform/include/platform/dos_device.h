// The DOS device names a port may be given by, the same on every system: LPTn
// and COMn, n from 1 to 999, in any case, with an optional "\\.\" prefix and
// one trailing ':'.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The device's name in upper case without prefix or colon ("LPT1", "com3:",
// "\\.\COM12" -> "LPT1", "COM3", "COM12"); empty for any other name (a path,
// "LPT0", "COM1x", "COM1000").
std::string DosDeviceName(std::string_view name);

} // namespace Platform
