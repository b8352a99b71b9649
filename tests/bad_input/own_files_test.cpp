// The trace and the port never touch the program's own files: the image, its
// standard output and error, or each other, by whatever path they are named,
// existing yet or not. A trace that would is refused with a word and the run
// goes on as without it; a port that would is refused before a byte is sent.
#include "../support/quick_run.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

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

struct TStderrPortCase {
    const char *name;
    const char *port; // DOSDEV_LPT1; $FIFO is the FIFO standard error goes to
    bool stdoutToo;   // standard output goes to the FIFO as well
};

class StandardErrorAsPort : public ::testing::TestWithParam<TStderrPortCase> {};

// The port is where the program's standard error goes (a FIFO the test reads,
// as a printer would): the run is refused before a byte reaches it, caption,
// progress and error lines included. The refusal is said on standard output,
// unless that is the port too.
TEST_P(StandardErrorAsPort, GetsNoByteAndTheRefusalIsSaidElsewhere) {
    const TStderrPortCase &c = GetParam();
    TTempDir dir("fwd-own");
    const std::string fifo = dir / "printer", image = dir / "image.bin";
    WriteFile(image, RandomImage(3000, 9));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int printer = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(printer, 0);
    std::string port = c.port;
    if (port == "$FIFO")
        port = fifo;
    TEnvironment env = QuickDownloadEnv(port);
    env["FWDOWNLOAD_FRONTEND"] = "terminal";
    env["FIFO"] = fifo;
    const std::string command =
        std::string("exec \"$0\" \"$1\" 2>\"$FIFO\"") + (c.stdoutToo ? " >&2" : "");
    TProcess run({"/bin/sh", "-c", command, FWDOWNLOAD_NOPAUSE, image}, env);
    EXPECT_EQ(run.Wait(30), 1);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(printer, buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    close(printer);
    EXPECT_EQ(got, "") << "the port got the program's own lines";
    if (c.stdoutToo) {
        EXPECT_EQ(run.Out(), "");
    } else {
        EXPECT_NE(
            run.Out().find("fwdownload-nopause: Open LPT1 fault.\nfwdownload-nopause: LPT1 (" +
                           port + ") is the program's own standard error"),
            std::string::npos)
            << run.Out();
    }
}

INSTANTIATE_TEST_SUITE_P(
    , StandardErrorAsPort,
    ::testing::Values(TStderrPortCase{"ByItsDescriptor", "/proc/self/fd/2", false},
                      TStderrPortCase{"ByItsPath", "$FIFO", false},
                      TStderrPortCase{"WithStandardOutput", "/proc/self/fd/2", true}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
