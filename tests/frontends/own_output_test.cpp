// The program's own output that cannot be written (a full disk, /dev/full):
// never a silent exit 0. A completed download says it completed, names the
// lines that were lost and exits 1; the printer has its download all the same.
#include "../support/quick_run.h"

namespace {

struct TLostOutputCase {
    const char *Name;
    std::vector<std::string> Arguments; // after the program; "IMAGE" is the image
    bool Download;                      // a printer is there and must verify it
    const char *Stderr;                 // the line that must appear
};

void PrintTo(const TLostOutputCase &c, std::ostream *out) {
    *out << c.Name;
}

class LostOutput : public ::testing::TestWithParam<TLostOutputCase> {};

TEST_P(LostOutput, IsReportedOnStderrWithStatusOne) {
    const TLostOutputCase &c = GetParam();
    TTempDir dir("fwd-lost-output");
    Bytes bytes = RandomImage(3 * kBlockSize + 17, 3);
    std::string image = dir / "image.bin", link = dir / "lpt1";
    WriteFile(image, bytes);
    std::unique_ptr<TPrinterSim> sim;
    if (c.Download) {
        sim = std::make_unique<TPrinterSim>(
            SimArgs({"--link", link, "--min-pause", "0", "--expect-image", image}));
        ASSERT_FALSE(sim->Ready().empty());
    }
    // stdout on /dev/full: every write fails with ENOSPC, as on a full disk.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                     FWDOWNLOAD_NOPAUSE};
    for (const std::string &a : c.Arguments)
        argv.push_back(a == "IMAGE" ? image : a);
    TProcess run(argv, QuickDownloadEnv(link));
    EXPECT_EQ(run.Wait(60), 1) << run.Err();
    std::string expected = c.Stderr;
    if (c.Download)
        expected += "\"" + ChecksumText(bytes) +
                    "\" (No space left on device); \"Finish\" (No space left on device)";
    EXPECT_NE(run.Err().find(expected), std::string::npos) << run.Err();
    if (sim) {
        ASSERT_GE(sim->Finish(20), 0);
        EXPECT_EQ(sim->Report().Text("verdict"), "verified") << sim->Json();
    }
}

INSTANTIATE_TEST_SUITE_P(
    , LostOutput,
    ::testing::Values(
        TLostOutputCase{"Help",
                        {"--help"},
                        false,
                        "fwdownload: cannot write the usage: No space left on device\n"},
        TLostOutputCase{"Version",
                        {"--version"},
                        false,
                        "fwdownload: cannot write the version: No space left on device\n"},
        TLostOutputCase{"CompletedDownload",
                        {"IMAGE"},
                        true,
                        ": the download completed, but its output could not be written: "}),
    [](const auto &test) { return std::string(test.param.Name); });

} // namespace
