// What the rules know of a device or file before and after it is opened, from
// the system: the path behind a name, an identity to claim it by, whether it
// is one of the program's own files, and the cause of a failure in words.
// One implementation per system (platform/port/trace/posix/device.cpp,
// platform/port/trace/windows/device.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace PortRules {

// How the device keeps what it was handed; each kind has its queue count and
// its "taken" tally (QueueCountIsExact).
// Network: a print server's TCP port (socket://HOST[:PORT]), whose count is of the bytes it has
// not acknowledged.
enum class TKind { Missing, File, Fifo, Tty, PseudoTerminal, LinePrinter, Device, Network, Other };

struct TDevice {
    std::string Name;     // as given: "LPT1"
    std::string Path;     // what it opens: "/dev/lp0" ("" when nothing)
    std::string ClaimKey; // the device's identity, "" when it does not exist
    // Further identities claimed with it: a print server's other addresses, so that two
    // spellings of one server ("localhost", "127.0.0.1") are one port.
    std::vector<std::string> MoreClaimKeys;
    TKind Kind = TKind::Missing;
    std::string Shown() const; // "LPT1 (/dev/lp0)", or the path alone when it is the name
};

TDevice IdentifyDevice(const char *Name);

// Why a device refuses to be the port, before it is opened: it is the image,
// or the program's standard output or error. "" when it may be the port.
std::string RefuseAsPort(const TDevice &Device, const std::string &ImagePath);

// POSIX, for the start-up, before anything is written: when the port `Name`
// maps to is where the program's standard error goes, standard error is moved
// to standard output (or to /dev/null when that is the port too), so that no
// line meant for a person reaches the port, and RefuseAsPort goes on refusing
// the port as the program's standard error.
void KeepStandardErrorOffPort(const char *Name);

// Whether the kernel's count of what the device has still to take is exact for
// this kind (a pseudo-terminal keeps none).
bool QueueCountIsExact(TKind Kind);

// The address an open handle to a print server reached ("127.0.0.1:9100"), for
// the trace; "" for any other handle, and where the system has no such ports.
std::string ConnectedAddress(HANDLE Handle);

// The cause of `Error` met on `Device`, on one line.
std::string CauseOf(const TDevice &Device, DWORD Error);

// The device, open until now, has gone from the system (unplugged, switched off): a hardware
// port's node has been taken away. False where the system does not tell (Windows).
bool DeviceIsUnplugged(const TDevice &Device);

// Where printers are to be found on this machine, for the cause of a missing
// port; "" when nothing is known (one place to fill, platform/port/trace/where.cpp).
std::string WherePrintersAre();

// Two paths name the same file, existing or about to be (symlinks, "..",
// /proc/self/fd/N resolved).
bool SameFile(const std::string &A, const std::string &B);
// The path made absolute, with symlinks, "." and ".." resolved as far as
// the file or its folders exist.
std::string CanonicalPath(const std::string &Path);
// The path names the program's standard output or error.
bool IsStandardStream(const std::string &Path);

} // namespace PortRules
