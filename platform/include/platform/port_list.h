// The ports a printer could be on, from what the system publishes about them
// (sysfs on Linux, the DOS device names on Windows): no port is ever opened to
// ask. Every text a device supplies is shown escaped and bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One port and who is on it. Texts are already safe to print.
struct TPortEntry {
    std::string Device;  // "/dev/usb/lp0", "COM3"
    std::string Kind;    // "USB printer", "parallel port", "USB serial adapter", ...
    std::string Who;     // "Maker Model, serial X" or empty when nothing says
    std::string Details; // "USB 04b8:0005" or empty
    std::string Setting; // what selects it: "DOSDEV_LPT1=/dev/usb/lp0"
};

// The ports found, parallel ports first, then USB printers, then serial ports.
std::vector<TPortEntry> ListPorts();

// What `fwdownload --list` prints: each port with who is there and its
// setting, or the sentence "No printer port was found." Ends in a newline.
std::string PortListText(const std::vector<TPortEntry> &Ports);

// A short text for the cause of "Open LPT1 fault." when LPT1's device does not
// exist: "Printers may be on: /dev/usb/lp0 (Maker Model): DOSDEV_LPT1=/dev/usb/lp0",
// one line per port when there are several, or "No printer port was found."
// No trailing newline.
std::string WherePrintersAre();
std::string WherePrintersAre(const std::vector<TPortEntry> &Ports);

// Who is on the port that `Path` opens (a path the list shows, or its setting's), as
// "/dev/usb/lp0: Acme Jet 500, serial X123"; "" when the list has no such port or does not
// know who is there. Read from the list alone: nothing is opened to learn it.
std::string WhoIsOn(const std::vector<TPortEntry> &Ports, const std::string &Path);

// `Raw` as printable ASCII: a backslash doubled, any other byte outside 0x20 to
// 0x7E as \xNN (\n, \r, \t and \e by name), cut at `Limit` characters
// with "..." appended when longer.
std::string SafeText(std::string_view Raw, std::size_t Limit = 64);

// "NAME=value" as a shell takes it back: plain when the value is made of
// ordinary path characters, in single quotes when it is printable, else in
// $'...' with \xNN escapes.
std::string ShellSetting(std::string_view Name, std::string_view Value);

// The maker, model and serial number of an IEEE 1284 device ID
// ("MFG:Maker;MDL:Model;SN:123;" or the long key names), as "Maker Model,
// serial 123"; empty when it names none of them.
std::string DeviceIdText(std::string_view Id);

} // namespace Platform
