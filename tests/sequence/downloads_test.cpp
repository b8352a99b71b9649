// Downloads that must succeed, checked on both sides: what the program says
// and the simulated printer's verdict on every byte.
#include "../support/seed.h"
#include "../support/sim_download.h"

#include <gtest/gtest.h>

#include <sstream>

using Offset = long long;

namespace {

// The progress lines a non-tty stderr got, as percentages.
std::vector<int> ProgressLines(const std::string &err) {
    std::vector<int> percents;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("progress: ", 0) == 0)
            percents.push_back(std::stoi(line.substr(10)));
    return percents;
}

const std::vector<int> kEveryTenPoints = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

TEST(Download, EveryByteArrivesForEverySizeOnBothLinks) {
    // Empty, one byte, the tail's edges, sizes from the test seed, and several
    // MiB (hundreds of blocks).
    std::vector<size_t> sizes = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * 1048576 + 1234};
    std::mt19937_64 random(TestSeed());
    for (int i = 0; i < 3; ++i)
        sizes.push_back(std::uniform_int_distribution<size_t>(2, 40 * kBlock)(random));

    std::vector<TDownload> cases;
    for (TLink link : {TLink::Pty, TLink::Fifo})
        for (size_t size : sizes)
            cases.push_back({link, size, {}, uint32_t(size + 7)});
    auto outcomes = RunAll(cases, RunDownload);

    for (size_t i = 0; i < cases.size(); ++i) {
        const TDownload &c = cases[i];
        const TOutcome &o = outcomes[i];
        SCOPED_TRACE(std::string(Name(c.link)) + ", " + std::to_string(c.size) + " bytes");
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, FinishText(RandomImage(c.size, c.seed)));
        if (c.size > 0) { // an empty image's gauge has no range and stays at 0 %
            EXPECT_EQ(o.LastError(), "progress: 100%") << o.err;
        }
        EXPECT_EQ(o.simStatus, 0) << o.json;
        EXPECT_EQ(o.report.Text("verdict"), "verified") << o.json;
        EXPECT_EQ(o.report.Int("connections"), 2) << o.json;
        EXPECT_EQ(o.report.Int("transfer.bytes"), (long long)(kHeader + c.size + 2)) << o.json;
    }
}

// A link paced like a slow serial line: the download completes and a non-tty
// stderr gets one line per 10 points, shown while the transfer runs.
TEST(Download, PacedLinkCompletesWithProgressInTenPointSteps) {
    struct Outcome {
        std::string failure;
        int status = -1;
        std::string out, err;
        bool halfwayWhileRunning = false;
        std::unique_ptr<TPrinter> printer;
        Bytes image;
    };
    auto run = [](const TLink &link) {
        Outcome o;
        try {
            TTempDir dir("fwd-sim-e2e");
            o.image = RandomImage(12 * kBlock + 3000, 9); // each block under 10 points
            std::string image = dir / "image.bin";
            WriteFile(image, o.image);
            o.printer = std::make_unique<TPrinter>(
                dir, link, std::vector<std::string>{"--expect-image", image, "--rate", "30000"});
            auto program = StartDownload(o.printer->Device(), image);
            o.halfwayWhileRunning =
                WaitUntil(
                    *program,
                    [&] { return program->Err().find("progress: 50%") != std::string::npos; },
                    30) &&
                program->Wait(0) < 0;
            o.status = program->Wait(30);
            o.out = program->Out();
            o.err = program->Err();
            o.printer->Finish();
        } catch (const std::exception &e) {
            o.failure = e.what();
        }
        return o;
    };
    std::vector<TLink> links = {TLink::Pty, TLink::Fifo};
    auto outcomes = RunAll(links, run);
    for (size_t i = 0; i < links.size(); ++i) {
        Outcome &o = outcomes[i];
        SCOPED_TRACE(Name(links[i]));
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, FinishText(o.image));
        EXPECT_EQ(ProgressLines(o.err), kEveryTenPoints) << o.err;
        EXPECT_TRUE(o.halfwayWhileRunning) << "progress must show while the transfer runs";
        ExpectVerified(*o.printer, o.image.size());
    }
}

} // namespace
