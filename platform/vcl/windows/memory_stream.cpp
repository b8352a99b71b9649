// Reading the image on Windows (platform/load_block.h), with other writers
// denied while it reads. A path that names a device (LPT1, C:\x\lpt1.txt,
// CON) is refused by its name, never opened.
#include <windows.h>

#include <platform/system_words.h>

#include <Classes.hpp>
#include <platform/dos_device.h>
#include <platform/interrupt.h>
#include <platform/load_block.h>

namespace {

// Read in pieces of this size, so that an interruption is noticed between them.
constexpr DWORD kChunk = 1 << 20;

class TFile {
public:
    explicit TFile(HANDLE handle) : handle_(handle) {}
    ~TFile() { CloseHandle(handle_); }
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

// "Cannot open file NAME" with the system's words for `error`.
[[noreturn]] void CannotOpen(const AnsiString &name, DWORD error) {
    if (name.empty())
        Platform::CannotOpenFile(name); // nothing to name
    Platform::CannotOpenFile(name, name + ": " + Platform::SystemWordsInALine(error));
}

// Readers may share the file; writers are denied until it is closed. A device
// is refused by its name.
HANDLE OpenImage(const AnsiString &name) {
    const std::string device = Platform::WindowsDeviceOfPath(name);
    if (!device.empty())
        Platform::CannotOpenFile(name, name + " is the device " + device + ", not a file");
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        CannotOpen(name, GetLastError());
    return handle;
}

} // namespace

void Platform::CheckReadable(const AnsiString &FileName) {
    if (FileName.empty())
        CannotOpenFile(FileName);
    // A named pipe's instance would be taken by the opening: it is left to the loading.
    if (FileName.rfind("\\\\.\\pipe\\", 0) == 0 || FileName.rfind("//./pipe/", 0) == 0)
        return;
    CloseHandle(OpenImage(FileName));
}

bool Platform::ReadWholeFile(const AnsiString &FileName, __int64 MaxSize, char *&bytes,
                             __int64 &size) {
    if (Platform::Interrupted())
        throw EAbort();
    TFile file(OpenImage(FileName));
    HANDLE handle = file.handle();
    // A disk file is read into a block of its own size, so the store never
    // holds the image twice; pipes and devices grow the block as they go.
    LARGE_INTEGER fileSize = {};
    bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (disk && !GetFileSizeEx(handle, &fileSize))
        CannotOpen(FileName, GetLastError());
    if (disk && fileSize.QuadPart > MaxSize)
        return false;

    Platform::TLoadBlock block(disk ? fileSize.QuadPart : -1, MaxSize);
    for (;;) {
        if (Platform::Interrupted())
            throw EAbort();
        __int64 room = 0;
        char *into = block.Next(kChunk, room);
        DWORD got = 0;
        if (!ReadFile(handle, into, static_cast<DWORD>(room), &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break; // the writer closed its end: that is the end of the data
            CannotOpen(FileName, GetLastError());
        }
        if (got == 0)
            break;
        if (!block.Took(got))
            return false;
    }
    if (disk && block.Size() != fileSize.QuadPart)
        Platform::FileChanged(FileName);

    size = block.Size();
    bytes = block.Release();
    return true;
}
