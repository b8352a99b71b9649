// TMemoryStream's store and its loading, told to whoever asked to hear of a
// loaded file, and the block each system's loader reads into.
#include <Classes.hpp>

#include <platform/load_block.h>

#include <cstdlib>
#include <limits>

namespace Platform {
namespace {

// Start capacity, 65536 bytes, when the source's size is unknown.
constexpr __int64 kFirstBlock = 1 << 16;

// Called after each successful load with the file name, bytes and size; null means nobody is told.
TFileLoaded fileLoaded = nullptr;

[[noreturn]] void OutOfMemory() {
    throw EOutOfMemory("Out of memory while expanding memory stream");
}

} // namespace

void OnFileLoaded(TFileLoaded Hook) {
    fileLoaded = Hook;
}

// A known size gets one spare byte, so the final read, expected to return 0, runs without growing
// the block.
TLoadBlock::TLoadBlock(__int64 knownSize, __int64 maxSize)
    : capacity_(knownSize >= 0 ? knownSize + 1 : kFirstBlock), max_(maxSize) {
    block_ = static_cast<char *>(std::malloc(static_cast<size_t>(capacity_)));
    if (block_ == nullptr)
        OutOfMemory();
}

TLoadBlock::~TLoadBlock() {
    std::free(block_);
}

char *TLoadBlock::Next(__int64 chunk, __int64 &room) {
    if (size_ == capacity_) {
        // Doubles up to 64 MiB, then grows by half: 65536 becomes 131072, while 1 << 26 becomes 1
        // << 26 plus 1 << 25.
        __int64 grown = capacity_ < (1 << 26) ? capacity_ * 2 : capacity_ + capacity_ / 2;
        if (grown > max_)
            grown = max_ + 1; // one byte past the limit tells "too large"
        auto *larger = static_cast<char *>(std::realloc(block_, static_cast<size_t>(grown)));
        if (larger == nullptr)
            OutOfMemory();
        block_ = larger;
        capacity_ = grown;
    }
    // Offers the smaller of chunk and the free space.
    room = capacity_ - size_ < chunk ? capacity_ - size_ : chunk;
    return block_ + size_;
}

// False once more than max_ bytes have arrived.
bool TLoadBlock::Took(__int64 count) {
    size_ += count;
    return size_ <= max_;
}

// The caller owns the bytes and frees them with free, as TMemoryStream does.
char *TLoadBlock::Release() {
    char *bytes = block_;
    block_ = nullptr;
    capacity_ = size_ = 0;
    return bytes;
}

void CannotOpenFile(const AnsiString &name, const AnsiString &cause) {
    throw Exception("Cannot open file " + name, cause);
}

void FileChanged(const AnsiString &name) {
    throw Exception("File " + name + " changed while it was being read");
}

} // namespace Platform

TMemoryStream::~TMemoryStream() {
    std::free(memory_);
}

void TMemoryStream::Clear() {
    std::free(memory_);
    memory_ = nullptr;
    size_ = 0;
}

// Clear runs first, so a load that fails or throws leaves the stream empty; false means the file
// exceeds MaxSize.
bool TMemoryStream::LoadFromFile(const AnsiString &FileName, __int64 MaxSize) {
    Clear();
    char *bytes = nullptr;
    __int64 size = 0;
    if (!Platform::ReadWholeFile(FileName, MaxSize, bytes, size))
        return false;
    memory_ = bytes;
    size_ = size;
    if (Platform::fileLoaded != nullptr)
        Platform::fileLoaded(FileName.c_str(), memory_, size_);
    return true;
}

void TMemoryStream::CheckCanLoad(const AnsiString &FileName) const {
    Platform::CheckReadable(FileName);
}

void TMemoryStream::LoadFromFile(const AnsiString &FileName) {
    // One below the largest value, so Next's max_ + 1 cannot overflow.
    LoadFromFile(FileName, std::numeric_limits<__int64>::max() - 1);
}
