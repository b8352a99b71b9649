// The platform's device map: which file a DOS device name opens.
#pragma once

#include <string>

namespace Platform {

// LPTn and COMn (as platform/dos_device.h reads them) are DOS devices: LPTn
// is /dev/lp<n-1>, COMn is /dev/ttyS<n-1>, unless the environment variable
// DOSDEV_<NAME> (NAME upper case, e.g. DOSDEV_LPT1) names another path. Any other name is a path
// and is returned unchanged. A path of the form socket://HOST[:PORT] names a printer behind a
// network print server rather than a file.
struct TDevicePath {
    std::string Path;
    std::string DosName;  // "LPT1", or empty when the name is a plain path
    bool Network = false; // Path is socket://HOST[:PORT]
};

TDevicePath ResolveDevice(const char *name);

} // namespace Platform
