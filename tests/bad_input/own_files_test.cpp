// The trace and the port never touch the program's own files: the image, its
// standard output and error, or each other, by whatever path they are named,
// existing yet or not. A trace that would is refused with a word and the run
// goes on as without it; a port that would is refused before a byte is sent.
#include "../support/quick_run.h"

#include <fstream>

namespace {

struct TOwnFileCase {
    const char *name;
    const char *trace; // FWDOWNLOAD_TRACE, relative to the run's folder; nullptr: none
    const char *port;  // DOSDEV_LPT1, the same
    const char *image; // the argument
    int status;
    const char *stderrHas;    // a piece of stderr
    const char *mustBeAbsent; // a file the run must not make; nullptr: none
};

class OwnFiles : public ::testing::TestWithParam<TOwnFileCase> {};

TEST_P(OwnFiles, AreNeitherWrittenNorMadeByTheTraceOrThePort) {
    const TOwnFileCase &c = GetParam();
    TTempDir dir("fwd-own");
    const std::string folder = dir.Path();
    const Bytes image = RandomImage(3000, 7);
    WriteFile(folder + "/image.bin", image);
    WriteFile(folder + "/capture.bin", {});
    fs::create_directory(folder + "/sub");
    fs::create_symlink("image.bin", folder + "/link");
    fs::create_symlink("port.bin", folder + "/dangling");

    // In the folder, with stdout on a file there: the shell only redirects.
    std::string command = "cd '" + folder + "' && exec \"$0\" \"$1\" > out.txt";
    TEnvironment env = QuickDownloadEnv(c.port);
    env["FWDOWNLOAD_TRACE"] = c.trace; // nullptr: none
    TProcess run({"/bin/sh", "-c", command, FWDOWNLOAD_NOPAUSE, c.image}, env);
    EXPECT_EQ(run.Wait(30), c.status) << run.Err();
    EXPECT_NE(run.Err().find(c.stderrHas), std::string::npos) << run.Err();
    EXPECT_EQ(ReadFile(folder + "/image.bin"), image) << "the image changed";
    const Bytes out = ReadFile(folder + "/out.txt");
    EXPECT_EQ(
        std::string(out.begin(), out.end()).find_first_not_of("0123456789ABCDEFChecksumFinish: \n"),
        std::string::npos)
        << "stdout holds more than the program's own lines";
    if (c.mustBeAbsent) {
        EXPECT_FALSE(fs::exists(folder + "/" + c.mustBeAbsent)) << c.mustBeAbsent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , OwnFiles,
    ::testing::Values(
        TOwnFileCase{"TraceNamedLikeTheMissingImage", "missing.bin", "capture.bin", "missing.bin",
                     1, "Cannot open file missing.bin.", "missing.bin"},
        TOwnFileCase{"TraceAndPortOneMissingFile", "port.bin", "port.bin", "image.bin", 1,
                     "Open LPT1 fault.", "port.bin"},
        TOwnFileCase{"TraceThroughADanglingLinkToTheMissingPort", "dangling", "port.bin",
                     "image.bin", 1, "Open LPT1 fault.", "port.bin"},
        TOwnFileCase{"TraceThroughALinkToTheImage", "link", "capture.bin", "image.bin", 0,
                     "trace link: it is the image", nullptr},
        TOwnFileCase{"TraceThroughDotDotToTheImage", "sub/../image.bin", "capture.bin", "image.bin",
                     0, "it is the image", nullptr},
        TOwnFileCase{"TraceOnStandardOutput", "/proc/self/fd/1", "capture.bin", "image.bin", 0,
                     "it is the program's standard output or error", nullptr},
        TOwnFileCase{"PortIsTheImageByAnotherPath", nullptr, "sub/../image.bin", "image.bin", 1,
                     "Open LPT1 fault.\nfwdownload-nopause: LPT1 (sub/../image.bin) is the "
                     "firmware image itself",
                     nullptr},
        TOwnFileCase{"PortIsStandardOutput", nullptr, "/dev/stdout", "image.bin", 1,
                     "Open LPT1 fault.\nfwdownload-nopause: LPT1 (/dev/stdout) is the program's "
                     "own standard output",
                     nullptr}),
    [](const auto &test) { return std::string(test.param.name); });

// Two runs given one trace: the second is refused with a word, and the first's
// trace is whole.
TEST(SharedTrace, ASecondRunOnTheSameTraceIsRefusedWithAWord) {
    TTempDir dir("fwd-own");
    const std::string folder = dir.Path();
    WriteFile(folder + "/image.bin", RandomImage(3000, 8));
    WriteFile(folder + "/capture.bin", {});
    TEnvironment env = QuickDownloadEnv(folder + "/capture.bin");
    env["FWDOWNLOAD_TRACE"] = folder + "/trace.txt";
    env["FWD_TEST_PAUSE_MS"] = "1500";
    TProcess first({FWDOWNLOAD_NOPAUSE, folder + "/image.bin"}, env);
    ASSERT_TRUE(first.WaitFor("Download Software", true, 10)) << first.Err();

    env["DOSDEV_LPT1"] = folder + "/absent"; // fails at once
    TProcess second({FWDOWNLOAD_NOPAUSE, folder + "/image.bin"}, env);
    EXPECT_EQ(second.Wait(10), 1);
    EXPECT_NE(second.Err().find("trace " + folder + "/trace.txt: another run is writing it"),
              std::string::npos)
        << second.Err();
    EXPECT_TRUE(first.Running()) << "the second run ended after the first: the test proves nothing";

    EXPECT_EQ(first.Wait(30), 0) << first.Err();
    const Bytes trace = ReadFile(folder + "/trace.txt");
    const std::string text(trace.begin(), trace.end());
    EXPECT_EQ(text.rfind("# fwdownload ", 0), 0u) << text;
    EXPECT_NE(text.find("# end: exit status 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("absent"), std::string::npos) << "the second run's lines are in it";
}

} // namespace
