// What a correct sender puts on the line for a firmware image, written out from the format's
// literal bytes rather than from the program or the simulated printer: the one reference that the
// tests, the fuzz target, its corpus and the benchmark's floor all check against. Standard C++
// only, and nothing that allocates unless a whole stream is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wire {

using Bytes = std::vector<unsigned char>;

inline constexpr std::size_t kBlockSize =
    5120; // a block of the transfer; a shorter rest is the tail

// Connection 1: the prelude.
inline constexpr std::array<unsigned char, 5> kPrelude = {0x0D, 0x0D, 0x7E, 0x4F, 0x0D};

// Connection 2 begins with six CRs, the start command ("~N" CR LF "GO "), the block count and
// the tail length: 17 bytes, then the image.
using THeader = std::array<unsigned char, 17>;
inline constexpr std::size_t kHeaderSize = std::tuple_size_v<THeader>;

// A 16-bit value as the format sends it: low byte first.
constexpr std::array<unsigned char, 2> Le16(unsigned value) {
    return {static_cast<unsigned char>(value & 0xFF),
            static_cast<unsigned char>(value >> 8 & 0xFF)};
}

// The header with these counts, whatever they are (a sender's or a corruption's).
constexpr THeader Header(unsigned blocks, unsigned tail) {
    THeader h = {0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x7E, 0x4E, 0x0D, 0x0A, 0x47, 0x4F, 0x20};
    const auto b = Le16(blocks), t = Le16(tail);
    h[13] = b[0];
    h[14] = b[1];
    h[15] = t[0];
    h[16] = t[1];
    return h;
}

// The header of an image of `size` bytes (at most 32767 blocks and a 5119-byte tail).
constexpr THeader HeaderFor(std::uint64_t size) {
    return Header(static_cast<unsigned>(size / kBlockSize),
                  static_cast<unsigned>(size % kBlockSize));
}

// The checksum: the image's bytes summed modulo 65536.
constexpr unsigned Sum(std::span<const unsigned char> image) {
    unsigned sum = 0;
    for (unsigned char b : image)
        sum = (sum + b) & 0xFFFF;
    return sum;
}

// Connection 1 as bytes to compare.
inline Bytes Prelude() {
    return Bytes(kPrelude.begin(), kPrelude.end());
}

// Connection 2 of a correct download: the header, the image and its checksum.
inline Bytes Transfer(std::span<const unsigned char> image) {
    const THeader header = HeaderFor(image.size());
    Bytes s;
    s.reserve(kHeaderSize + image.size() + 2);
    s.insert(s.end(), header.begin(), header.end());
    s.insert(s.end(), image.begin(), image.end());
    const auto sum = Le16(Sum(image));
    s.insert(s.end(), sum.begin(), sum.end());
    return s;
}

// Both connections appended, as a capture file holds them.
inline Bytes Capture(std::span<const unsigned char> image) {
    const Bytes t = Transfer(image);
    Bytes s;
    s.reserve(kPrelude.size() + t.size());
    s.insert(s.end(), kPrelude.begin(), kPrelude.end());
    s.insert(s.end(), t.begin(), t.end());
    return s;
}

} // namespace wire
