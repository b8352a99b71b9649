// TMemoryStream's store and its loading from a file, with other writers
// denied while it reads.
#include <windows.h>

#include <Classes.hpp>
#include <platform/interrupt.h>

#include <cstdlib>
#include <limits>

namespace {

// Read in pieces of this size, so that an interruption is noticed between them.
constexpr DWORD kChunk = 1 << 20;
constexpr __int64 kFirstBlock = 1 << 16;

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

[[noreturn]] void CannotOpen(const AnsiString &name) {
    throw Exception("Cannot open file " + name);
}

[[noreturn]] void OutOfMemory() {
    throw EOutOfMemory("Out of memory while expanding memory stream");
}

} // namespace

TMemoryStream::~TMemoryStream() {
    std::free(memory_);
}

void TMemoryStream::Clear() {
    std::free(memory_);
    memory_ = nullptr;
    size_ = 0;
}

void TMemoryStream::LoadFromFile(const AnsiString &FileName) {
    LoadFromFile(FileName, std::numeric_limits<__int64>::max() - 1);
}

bool TMemoryStream::LoadFromFile(const AnsiString &FileName, __int64 MaxSize) {
    Clear();
    if (Platform::Interrupted())
        throw EAbort();
    // Readers may share the file; writers are denied until it is closed.
    HANDLE handle = CreateFileA(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        CannotOpen(FileName);
    TFile file(handle);
    // A disk file is read into a block of its own size, so the store never
    // holds the image twice; pipes and devices grow the block as they go.
    LARGE_INTEGER fileSize = {};
    bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (disk && !GetFileSizeEx(handle, &fileSize))
        CannotOpen(FileName);
    if (disk && fileSize.QuadPart > MaxSize)
        return false;

    __int64 capacity = disk ? fileSize.QuadPart + 1 : kFirstBlock;
    __int64 size = 0;
    auto *block = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
    if (block == nullptr)
        OutOfMemory();
    struct Holder {
        char *&p;
        ~Holder() { std::free(p); }
    } holder{block};

    for (;;) {
        if (Platform::Interrupted())
            throw EAbort();
        if (size == capacity) {
            if (size > MaxSize)
                return false;
            __int64 grown = capacity < (1 << 26) ? capacity * 2 : capacity + capacity / 2;
            if (grown > MaxSize)
                grown = MaxSize + 1; // one byte past the limit tells "too large"
            auto *larger = static_cast<char *>(std::realloc(block, static_cast<size_t>(grown)));
            if (larger == nullptr)
                OutOfMemory();
            block = larger;
            capacity = grown;
        }
        __int64 room = capacity - size;
        DWORD want = room < kChunk ? DWORD(room) : kChunk, got = 0;
        if (!ReadFile(handle, block + size, want, &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break; // the writer closed its end: that is the end of the data
            CannotOpen(FileName);
        }
        if (got == 0)
            break;
        size += got;
        if (size > MaxSize)
            return false;
    }
    if (disk && size != fileSize.QuadPart)
        throw Exception("File " + FileName + " changed while it was being read");

    memory_ = block;
    block = nullptr;
    size_ = size;
    return true;
}
