// The decoder's fuzz corpus: captures (both connections appended, as `printer-sim --decode` reads
// them) of good downloads and of the usual ways a download goes wrong, built from the format's
// reference stream, and shapes for the fuzz target to build.
//
//   make_corpus DIR           writes the corpus into DIR (its old files removed)
//   make_corpus --check DIR   exits 1, naming the files, when DIR holds another corpus
#include "wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using wire::Bytes;

// `size` bytes of a repeating pattern, or of `byte`.
Bytes Image(std::size_t size, int byte = -1) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>(byte >= 0 ? unsigned(byte) : (i * 37 + 11) % 256);
    return image;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Of(const wire::THeader &h) {
    return Bytes(h.begin(), h.end());
}

Bytes Le16(unsigned value) {
    const auto v = wire::Le16(value);
    return Bytes(v.begin(), v.end());
}

// A shape for the fuzz target: 'S', block count, tail length, the change to make, a pattern.
Bytes Shape(unsigned blocks, unsigned tail, unsigned char change, const std::string &pattern) {
    return Join({{'S'}, Le16(blocks), Le16(tail), {change}, Bytes(pattern.begin(), pattern.end())});
}

std::map<std::string, Bytes> Corpus() {
    std::map<std::string, Bytes> c;
    const Bytes prelude = wire::Prelude();
    // Good downloads: no image, one byte, exactly one block, a block and a tail byte; a checksum
    // that wraps past 65535.
    for (std::size_t n : {0u, 1u, 5120u, 5121u})
        c["good-" + std::to_string(n)] = wire::Capture(Image(n));
    c["good-checksum-wraps"] = wire::Capture(Image(300, 0xFF));

    // Corruptions of a small download (a 3-byte image: 0B 30 55, sum 0x0090).
    const Bytes small = Image(3), good = wire::Capture(small);
    const Bytes checksum = Le16(wire::Sum(small));
    const std::size_t image = wire::kPrelude.size() + wire::kHeaderSize; // its offset in a capture
    auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + long(size)); };
    c["empty"] = {};
    c["prelude-only"] = prelude;
    c["prelude-short"] = Bytes(prelude.begin(), prelude.end() - 1);
    c["no-prelude"] = wire::Transfer(small);
    c["prelude-twice"] = Join({prelude, good});
    Bytes five = good;
    five.erase(five.begin() + 5); // one of the six CRs
    c["five-crs"] = five;
    Bytes cooked = good;
    cooked.insert(cooked.begin() + 5 + 9, 0x0D); // the start command's LF as CR LF
    c["cooked-lf"] = cooked;
    c["header-cut"] = cut(image - 1);
    c["checksum-wrong"] = Join({cut(image + 3), Le16(wire::Sum(small) + 1)});
    c["checksum-swapped"] = Join({cut(image + 3), {checksum[1], checksum[0]}});
    c["checksum-cut"] = cut(good.size() - 1);
    c["image-cut"] = cut(image + 2);
    c["image-long"] = Join({prelude, Of(wire::Header(0, 3)), Image(4), checksum});
    c["extra-byte"] = Join({good, {0x0D}});
    c["blocks-too-many"] = Join({prelude, Of(wire::Header(32768, 3)), small, checksum});
    c["tail-too-long"] = Join({prelude, Of(wire::Header(0, 5120)), small, checksum});
    c["counts-largest"] = Join({prelude, Of(wire::Header(32767, 5119)), small});
    c["block-cut"] = Join({prelude, Of(wire::Header(1, 0)), small, checksum});

    // Shapes: counts at and past their limits with a right checksum, and the changes the target
    // can make (1 the checksum off, 2 a byte added, 3 the last byte left off).
    c["shape-tail-5119"] = Shape(0, 5119, 0, "AB");
    c["shape-tail-5120"] = Shape(0, 5120, 0, "AB");
    c["shape-blocks-and-tail"] = Shape(2, 1, 0, "xyz");
    c["shape-checksum-off"] = Shape(0, 5, 1, "");
    c["shape-byte-added"] = Shape(0, 5, 2, "");
    c["shape-byte-missing"] = Shape(0, 5, 3, "");
    return c;
}

Bytes Read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Check(const fs::path &dir) {
    const auto corpus = Corpus();
    int wrong = 0;
    for (const auto &[name, bytes] : corpus)
        if (!fs::is_regular_file(dir / name) || Read(dir / name) != bytes) {
            std::fprintf(stderr, "make_corpus: %s is missing or differs\n", name.c_str());
            ++wrong;
        }
    for (const auto &entry : fs::directory_iterator(dir))
        if (!corpus.contains(entry.path().filename().string())) {
            std::fprintf(stderr, "make_corpus: %s is not made here\n", entry.path().c_str());
            ++wrong;
        }
    if (wrong)
        std::fprintf(stderr, "make_corpus: remake it with the fuzz-corpus-files target\n");
    else
        std::printf("make_corpus: the %zu inputs in %s are current\n", corpus.size(), dir.c_str());
    return wrong ? 1 : 0;
}

int Write(const fs::path &dir) {
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(dir))
        fs::remove(entry.path());
    for (const auto &[name, bytes] : Corpus()) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "make_corpus: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0)
        return Check(argv[2]);
    if (argc == 2 && argv[1][0] != '-')
        return Write(argv[1]);
    std::fprintf(stderr, "usage: make_corpus DIR | make_corpus --check DIR\n");
    return 2;
}
