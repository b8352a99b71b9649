// What each system's loader shares: the block an image is read into and the
// loader's messages. The block is one allocation of the source's size where
// the source tells it, else it grows as it fills; it never grows past one byte
// beyond the limit, and that byte tells "too large".
#pragma once

#include <SysUtils.hpp>

#include <cstdint>
#include <string>

namespace Platform {

class TLoadBlock {
public:
    // knownSize < 0: the source does not tell its size. Raises the loader's
    // out-of-memory Exception when the first block cannot be had.
    TLoadBlock(__int64 knownSize, __int64 maxSize);
    ~TLoadBlock();
    TLoadBlock(const TLoadBlock &) = delete;
    TLoadBlock &operator=(const TLoadBlock &) = delete;

    // Where the next read goes; `room` is what it may take, at most `chunk`
    // and never 0. Grows the block when it is full.
    char *Next(__int64 chunk, __int64 &room);
    // Counts `count` bytes read into Next(); false once the source holds
    // more than the limit.
    bool Took(__int64 count);
    __int64 Size() const { return size_; }
    // Hands the bytes over (std::free releases them); the block is empty after.
    char *Release();

private:
    char *block_;
    __int64 capacity_, size_ = 0, max_;
};

// Each system's reading of a whole file into a block of its own (std::free
// releases it); false when it holds more than maxSize. The shared loader
// (TMemoryStream::LoadFromFile) tells the hook below what it read.
bool ReadWholeFile(const AnsiString &name, __int64 maxSize, char *&bytes, __int64 &size);
// Each system's check that the file can be opened for reading, without
// reading it, opening a device, or taking a FIFO's writer away.
void CheckReadable(const AnsiString &name);

// Who hears of each file the framework has loaded whole, its path and bytes:
// the start-up hands the port's trace of the image here. One hook; a later
// call replaces it; none is called before one is set.
using TFileLoaded = void (*)(const std::string &Path, const void *Bytes, std::int64_t Size);
void OnFileLoaded(TFileLoaded Hook);

// "Cannot open file NAME", with the cause ("NAME: what went wrong") when known.
[[noreturn]] void CannotOpenFile(const AnsiString &name, const AnsiString &cause = AnsiString());
// "File NAME changed while it was being read"
[[noreturn]] void FileChanged(const AnsiString &name);

} // namespace Platform
