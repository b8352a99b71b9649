// Download streams for the tests: what a correct sender puts on the line.
#pragma once

#include "decoder.hpp"

#include "../support/image.h"

#include <cstdint>
#include <vector>

namespace printer::test {

struct Stream {
    Bytes prelude;  // connection 1
    Bytes transfer; // connection 2
};

inline Stream make_stream(const Bytes &image) {
    Stream s;
    s.prelude.assign(std::begin(prelude_bytes), std::end(prelude_bytes));
    s.transfer.assign(std::begin(header_bytes), std::end(header_bytes));
    const std::size_t blocks = image.size() / block_size;
    const std::size_t tail = image.size() % block_size;
    s.transfer.push_back(static_cast<std::uint8_t>(blocks & 0xFF));
    s.transfer.push_back(static_cast<std::uint8_t>(blocks >> 8));
    s.transfer.push_back(static_cast<std::uint8_t>(tail & 0xFF));
    s.transfer.push_back(static_cast<std::uint8_t>(tail >> 8));
    s.transfer.insert(s.transfer.end(), image.begin(), image.end());
    unsigned sum = 0;
    for (std::uint8_t b : image)
        sum += b;
    s.transfer.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    s.transfer.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    return s;
}

// What a terminal left in cooked output mode makes of the bytes: LF becomes CR LF.
inline Bytes cooked(const Bytes &in) {
    Bytes out;
    for (std::uint8_t b : in) {
        if (b == 0x0A)
            out.push_back(0x0D);
        out.push_back(b);
    }
    return out;
}

inline Bytes capture(const Stream &s) {
    Bytes all = s.prelude;
    all.insert(all.end(), s.transfer.begin(), s.transfer.end());
    return all;
}

} // namespace printer::test
