// Firmware images for the tests, and what the program makes of them: the
// transfer checksum and the text that ends a good run.
#pragma once

#include "wire.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

constexpr size_t kBlockSize = wire::kBlockSize;

// Bytes from a seed, every value equally likely (LF, CR, XON and XOFF included):
// the same seed gives the same image.
inline Bytes RandomImage(size_t size, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    Bytes image(size);
    for (auto &b : image)
        b = static_cast<unsigned char>(random());
    return image;
}

// Bytes that are easy to follow in a dump: a slow ramp with every value, LF and
// CR included, each 256 bytes.
inline Bytes CountingImage(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return image;
}

// The transfer checksum: the bytes summed modulo 65536.
inline unsigned Checksum(const Bytes &image) {
    return wire::Sum(image);
}

// "Checksum: XXXX", as the program shows it.
inline std::string ChecksumText(const Bytes &image) {
    char text[32];
    std::snprintf(text, sizeof text, "Checksum: %04X", Checksum(image));
    return text;
}

// What a successful run prints on stdout.
inline std::string FinishText(const Bytes &image) {
    return ChecksumText(image) + "\nFinish\n";
}

inline Bytes ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}
