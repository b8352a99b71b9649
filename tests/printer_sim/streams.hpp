// Download streams for the tests: what a correct sender puts on the line.
#pragma once

#include "../support/image.h"
#include "../support/wire.h"

#include <cstdint>
#include <vector>

namespace printer::test {

struct Stream {
    Bytes prelude;  // connection 1
    Bytes transfer; // connection 2
};

// The download's two connections, from the shared reference of the format (not from the
// decoder's own constants, which are what these tests check).
inline Stream make_stream(const Bytes &image) {
    return {wire::Prelude(), wire::Transfer(image)};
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
