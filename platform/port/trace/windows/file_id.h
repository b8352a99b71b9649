// Windows: a file's identity (its volume and index), for telling two paths or
// a path and an open handle apart without trusting their spelling. A path
// that names a device is never opened to learn it.
#pragma once

#include <windows.h>

#include <string>

namespace PortRules {

// False when `path` cannot be opened or names a device.
bool FileId(const std::string &path, BY_HANDLE_FILE_INFORMATION &info);
bool SameId(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b);

} // namespace PortRules
