// What the port's rules know of a device on Windows: the device's name as its
// identity, the program's own files, and causes in the system's own words.
// A path that names a device (LPT1, dir\lpt1.txt, CON) is told by its name
// and never opened here: opening LPT1 is a connection the printer sees.
// See port/device.h.
#include <port/device.h>
#include <port/errors.h>

#include "file_id.h"

#include <platform/system_words.h>

#include <platform/dos_device.h>

#include <cctype>

namespace PortRules {

// Opens with no access rights, only to read the volume serial and file index. A device name is
// refused by its name first, so LPT1 or dir\lpt1.txt never reaches CreateFileA, and it returns
// false just as an unopenable path does.
bool FileId(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    if (!Platform::WindowsDeviceOfPath(path).empty())
        return false;
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, and the three sharing flags keep this
    // open from clashing with another handle on the file.
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
}

// The volume serial and both halves of the file index name one file however its path is spelled.
bool SameId(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

bool StreamIs(DWORD which, const BY_HANDLE_FILE_INFORMATION &file) {
    HANDLE h = GetStdHandle(which);
    BY_HANDLE_FILE_INFORMATION info = {};
    // Only a standard stream that is a disk file can match; a console or pipe gives false.
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, &info) && SameId(info, file);
}

} // namespace

std::string TDevice::Shown() const {
    return Name;
}

TDevice IdentifyDevice(const char *Name) {
    TDevice device;
    device.Name = Name;
    device.Path = Name;
    // A DOS device is settled by name alone: Path stays as given and the claim key is "device "
    // plus that name.
    std::string dos = Platform::DosDeviceName(Name);
    if (!dos.empty()) {
        device.ClaimKey = "device " + dos;
        device.Kind = TKind::Device;
        return device;
    }
    device.Path = CanonicalPath(Name);
    BY_HANDLE_FILE_INFORMATION info = {};
    // For a file the key comes from its identity, e.g. volume 123, index high 0 and low 45 give
    // "file 123.0.45". When the identity cannot be read, Kind and ClaimKey keep what a fresh
    // TDevice holds.
    if (FileId(device.Path, info)) {
        device.Kind = TKind::File;
        device.ClaimKey = "file " + std::to_string(info.dwVolumeSerialNumber) + "." +
                          std::to_string(info.nFileIndexHigh) + "." +
                          std::to_string(info.nFileIndexLow);
    }
    return device;
}

// Empty means the file may serve as a port. The image is checked first, then standard output, then
// standard error, and a device is never refused here.
std::string RefuseAsPort(const TDevice &Device, const std::string &ImagePath) {
    if (Device.Kind != TKind::File)
        return "";
    if (!ImagePath.empty() && SameFile(Device.Path, ImagePath))
        return FindingWords(TFinding::IsTheImage);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!FileId(Device.Path, info))
        return "";
    if (StreamIs(STD_OUTPUT_HANDLE, info))
        return FindingWords(TFinding::IsOwnOutput);
    if (StreamIs(STD_ERROR_HANDLE, info))
        return FindingWords(TFinding::IsOwnError);
    return "";
}

bool QueueCountIsExact(TKind) {
    return true; // ClearCommError's count, or a write that returns once taken
}

std::string ConnectedAddress(HANDLE) {
    return ""; // no port is a print server's connection here
}

bool DeviceIsUnplugged(const TDevice &) {
    return false; // the error itself says it (ERROR_DEVICE_REMOVED and the like)
}

// The system's text loses its full stop and follows the shown name. When the system has no text,
// the program's own words or result stand in. A not-found error adds, on a second line, where
// printers are.
std::string CauseOf(const TDevice &Device, DWORD Error) {
    if (Error == ERROR_SUCCESS || Error == ERROR_OPERATION_ABORTED)
        return "";
    std::string words = Platform::SystemWords(Error);
    if (!words.empty() && words.back() == '.')
        words.pop_back(); // as the program's own causes: no full stop
    if (words.empty())
        words = std::string(ErrorWords(Error)).empty() ? ErrorResult(Error) : ErrorWords(Error);
    std::string cause = Device.Shown() + ": " + words;
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND) {
        std::string where = WherePrintersAre();
        if (!where.empty())
            cause += "\n" + where;
    }
    return cause;
}

bool SameFile(const std::string &A, const std::string &B) {
    if (A.empty() || B.empty())
        return false;
    const std::string deviceA = Platform::WindowsDeviceOfPath(A);
    const std::string deviceB = Platform::WindowsDeviceOfPath(B);
    // If either path names a device, they match only when both name the same one, so a device and
    // a file never match.
    if (!deviceA.empty() || !deviceB.empty())
        return deviceA == deviceB;
    BY_HANDLE_FILE_INFORMATION a = {}, b = {};
    const bool hasA = FileId(A, a), hasB = FileId(B, b);
    if (hasA && hasB)
        return SameId(a, b);
    // One path identified and the other not means different files. When neither opens, the
    // canonical paths are compared ignoring ASCII case.
    if (hasA != hasB)
        return false;
    std::string x = CanonicalPath(A), y = CanonicalPath(B);
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) !=
            std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

std::string CanonicalPath(const std::string &Path) {
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(Path.c_str(), sizeof full, full, nullptr);
    // Zero is failure, and a count at least the buffer size means the full path did not fit; both
    // give the path back unchanged.
    if (n == 0 || n >= sizeof full)
        return Path;
    return std::string(full, n);
}

bool IsStandardStream(const std::string &Path) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return FileId(Path, info) &&
           (StreamIs(STD_OUTPUT_HANDLE, info) || StreamIs(STD_ERROR_HANDLE, info));
}

} // namespace PortRules
