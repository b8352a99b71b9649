// The DOS device names, the same on every system. A port may be given as LPTn
// or COMn, n from 1 to 999, in any case, with an optional "\\.\" prefix and
// one trailing ':'. On Windows a path names a device by its name alone,
// whatever folder or extension it carries: that is decided here, without
// opening anything.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The device's name in upper case without prefix or colon ("LPT1", "com3:",
// "\\.\COM12" -> "LPT1", "COM3", "COM12"); empty for any other name (a path,
// "LPT0", "COM1x", "COM1000").
std::string DosDeviceName(std::string_view name);

// The device a Windows path names, in upper case, or "" for a file: a last
// component whose name before its first dot (trailing blanks, dots and one
// colon aside) is CON, PRN, AUX, NUL, CONIN$, CONOUT$, LPT1 to LPT9 or COM1
// to COM9, in any case and in any folder ("C:\any\lpt1.txt" -> "LPT1"); and
// any name directly under "\\.\" or "\\?\" ("\\.\COM12" -> "COM12",
// "\\.\PhysicalDrive0").
std::string WindowsDeviceOfPath(std::string_view path);

} // namespace Platform
