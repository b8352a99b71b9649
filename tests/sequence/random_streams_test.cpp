// Random images through the whole program to the simulated printer: every one
// must arrive byte for byte. Sizes cluster at the block boundaries; contents
// mix random bytes with the ones a line could translate or act on.
#include "../support/quick_run.h"

namespace {

struct TImageCase {
    size_t index;
    size_t size;
    const char *content;
    Bytes bytes;
};

// Image `index` of the run seeded with `seed`: the same pair gives the same image.
TImageCase ImageCase(std::uint64_t seed, size_t index) {
    std::mt19937_64 rng(seed ^ (0x9E3779B97F4A7C15ull * (index + 1)));
    auto below = [&rng](size_t n) { return size_t(rng() % n); };
    TImageCase c{index, 0, "", {}};
    switch (below(10)) {
    case 0: // a few bytes
        c.size = below(64);
        break;
    case 1:
    case 2: // anywhere up to 300 KiB
        c.size = below(300 * 1024);
        break;
    default: { // a block boundary, give or take a few bytes
        long blocks = long(below(61)), delta = long(below(9)) - 4;
        c.size = size_t(std::max(0L, blocks * long(kBlockSize) + delta));
    }
    }
    // CR, LF, XON, XOFF, the control characters a cooked line acts on, and the
    // prelude's own bytes.
    static const unsigned char special[] = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x1A, 0x1C,
                                            0x7F, 0x7E, 0x4E, 0x4F, 0x00, 0xFF, 0x08, 0x15};
    c.bytes.resize(c.size);
    switch (below(4)) {
    case 0:
        c.content = "special bytes";
        for (auto &b : c.bytes)
            b = special[below(sizeof special)];
        break;
    case 1: {
        c.content = "one byte repeated";
        unsigned char value = below(2) ? 0xFF : special[below(sizeof special)];
        std::fill(c.bytes.begin(), c.bytes.end(), value);
        break;
    }
    default:
        c.content = "random bytes";
        for (auto &b : c.bytes)
            b = static_cast<unsigned char>(rng());
    }
    return c;
}

std::string Describe(const TImageCase &c) {
    return "image " + std::to_string(c.index) + " (" + std::to_string(c.size) + " bytes, " +
           c.content + ")";
}

// Sends one image with `program` to a fresh sim; "" when it verified, else why not.
std::string SendOne(const TTempDir &dir, const std::string &program, const TImageCase &c,
                    const std::vector<std::string> &simOptions, const TEnvironment &extraEnv) {
    std::string stem = "img" + std::to_string(c.index);
    std::string image = dir / (stem + ".bin"), link = dir / (stem + ".lp");
    WriteFile(image, c.bytes);
    std::vector<std::string> args = {"--link", link, "--expect-image", image};
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    std::string failure;
    {
        TPrinterSim sim(SimArgs(args));
        if (sim.Ready().empty())
            return Describe(c) + ": the sim did not start: " + sim.Out();
        TEnvironment env = DownloadEnv(link);
        env.insert(extraEnv.begin(), extraEnv.end());
        TProcess run({program, image}, env);
        int status = run.Wait(60);
        int simStatus = sim.Finish(30);
        TReport report = sim.Report();
        if (status != 0 || run.Out() != FinishText(c.bytes))
            failure += " program exit " + std::to_string(status) + ", stdout [" + run.Out() +
                       "], stderr [" + LastLine(run.Err()) + "];";
        if (simStatus != 0 || report.Text("verdict") != "verified" ||
            report.IntOr("image_received", -1) != static_cast<long long>(c.size))
            failure += " sim exit " + std::to_string(simStatus) + ": " + sim.Json();
    }
    fs::remove(image);
    return failure.empty() ? "" : Describe(c) + ":" + failure;
}

// Runs `count` images from `first` on `workers` threads; the failures.
std::vector<std::string> SendMany(std::uint64_t seed, size_t first, size_t count, size_t workers,
                                  const std::string &program,
                                  const std::vector<std::string> &simOptions,
                                  const TEnvironment &extraEnv = {}) {
    TTempDir dir("fwd-hard");
    std::vector<size_t> indices;
    for (size_t i = first; i < first + count; ++i)
        indices.push_back(i);
    auto results = RunAll(
        indices,
        [&](size_t i) { return SendOne(dir, program, ImageCase(seed, i), simOptions, extraEnv); },
        workers);
    std::vector<std::string> failures;
    for (auto &r : results)
        if (!r.empty())
            failures.push_back(r);
    return failures;
}

std::string Join(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &l : lines)
        text += l + "\n";
    return text;
}

TEST(RandomStreams, TwoHundredImagesArriveByteForByte) {
    std::uint64_t seed = TestSeed();
    // Three at a time: each mostly waits out the test build's short pause.
    auto failures =
        SendMany(seed, 0, 200, 3, FWDOWNLOAD_NOPAUSE, {"--min-pause", "0", "--linger", "0"},
                 {{"FWD_TEST_PAUSE_MS", kTestPause}});
    EXPECT_TRUE(failures.empty()) << failures.size() << " of 200 failed; replay with "
                                  << "FWD_TEST_SEED=" << seed << "\n"
                                  << Join(failures);
}

TEST(RandomStreams, TheRealProgramWithItsPause) {
    std::uint64_t seed = TestSeed();
    // Four images in parallel, each with the real three-second pause, which the
    // sim checks. It stamps bytes when it reads them: on a loaded machine it reads
    // the prelude late and the pause looks short by that much, so 2.9 s (as the
    // other pause checks allow) still tells the pause from none.
    auto failures = SendMany(seed, 1000, 4, 4, FWDOWNLOAD, {"--linger", "0", "--min-pause", "2.9"});
    EXPECT_TRUE(failures.empty()) << "replay with FWD_TEST_SEED=" << seed << "\n" << Join(failures);
}

} // namespace
