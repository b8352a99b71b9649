// TMemoryStream's loading from a file, with other writers denied while it
// reads.
#include <windows.h>

#include <Classes.hpp>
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

} // namespace

bool TMemoryStream::LoadFromFile(const AnsiString &FileName, __int64 MaxSize) {
    Clear();
    if (Platform::Interrupted())
        throw EAbort();
    // Readers may share the file; writers are denied until it is closed.
    HANDLE handle = CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        Platform::CannotOpenFile(FileName);
    TFile file(handle);
    // A disk file is read into a block of its own size, so the store never
    // holds the image twice; pipes and devices grow the block as they go.
    LARGE_INTEGER fileSize = {};
    bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (disk && !GetFileSizeEx(handle, &fileSize))
        Platform::CannotOpenFile(FileName);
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
            Platform::CannotOpenFile(FileName);
        }
        if (got == 0)
            break;
        if (!block.Took(got))
            return false;
    }
    if (disk && block.Size() != fileSize.QuadPart)
        Platform::FileChanged(FileName);

    size_ = block.Size();
    memory_ = block.Release();
    return true;
}
