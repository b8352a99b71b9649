// FWDOWNLOAD_TRACE: the record of the port calls that a support request carries.
#include "../support/sim_download.h"
#include "../support/wire.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The trace's lines: the "#" lines that say what ran, and the calls.
struct TTraceFile {
    std::vector<std::string> head;
    std::vector<std::string> calls; // without the time
    std::vector<double> times;
};

TTraceFile ReadTrace(const std::string &path) {
    TTraceFile t;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0) {
            t.head.push_back(line);
            continue;
        }
        const auto blank = line.find(' ');
        t.times.push_back(std::stod(line.substr(0, blank)));
        std::string call = line.substr(blank + 1);
        if (const auto us = call.find(" (");
            us != std::string::npos && call.back() == ')' && call.find(" us)") != std::string::npos)
            call.erase(call.rfind(" ("));
        t.calls.push_back(call);
    }
    return t;
}

// The calls a download of `size` bytes makes to `device`, as the trace names them.
std::vector<std::string> DownloadCalls(const std::string &device, size_t size) {
    const std::string open = "open LPT1 -> " + device + ": ok";
    const std::string byte = "write 1: took 1, ok";
    std::vector<std::string> calls = {open};
    calls.insert(calls.end(), 5, byte);
    calls.push_back("close: drained");
    calls.push_back(open);
    calls.insert(calls.end(), 6, byte);
    calls.push_back("write 7: took 7, ok");
    calls.insert(calls.end(), 4, byte);
    calls.insert(calls.end(), size / kBlock * 10, "write 512: took 512, ok");
    calls.insert(calls.end(), size % kBlock + 2, byte);
    calls.push_back("close: drained");
    return calls;
}

std::unique_ptr<TProcess> StartTraced(const std::string &device, const std::string &image,
                                      const std::string &trace) {
    return std::make_unique<TProcess>(
        std::vector<std::string>{FWDOWNLOAD, image},
        std::map<std::string, const char *>{{"DOSDEV_LPT1", device.c_str()},
                                            {"FWDOWNLOAD_FRONTEND", "terminal"},
                                            {"FWDOWNLOAD_TRACE", trace.c_str()}});
}

// Every call of a download, in order and with its result, after the lines that say what ran;
// the line itself is what it would be without the trace.
TEST(Trace, RecordsEveryPortCallOfADownloadAfterWhatRan) {
    TTempDir dir;
    const size_t size = 2 * kBlock + 3;
    const Bytes image = RandomImage(size, 3);
    const std::string imagePath = dir / "image.bin", tracePath = dir / "trace.txt";
    WriteFile(imagePath, image);
    TPrinter printer(dir, TLink::Pty, {"--expect-image", imagePath});
    auto program = StartTraced(printer.Device(), imagePath, tracePath);
    ASSERT_EQ(program->Wait(60), 0) << program->Err();
    printer.Finish();
    EXPECT_EQ(printer.Report().Text("verdict"), "verified") << printer.Json();

    TProcess version({FWDOWNLOAD, "--version"});
    version.Wait(10);
    const std::string checksum = FinishText(image).substr(10, 4);
    const TTraceFile t = ReadTrace(tracePath);
    ASSERT_GE(t.head.size(), 5u);
    EXPECT_EQ(t.head[0], "# " + version.Out().substr(0, version.Out().size() - 1) +
                             ": a trace of the port calls");
    EXPECT_EQ(t.head[1], "# image: " + imagePath);
    EXPECT_EQ(t.head[2], "# size: " + std::to_string(size) + " bytes");
    EXPECT_EQ(t.head[3], "# checksum: " + checksum);
    EXPECT_EQ(t.head.back(), "# end: exit status 0");
    EXPECT_EQ(t.calls, DownloadCalls(printer.Device(), size));

    EXPECT_TRUE(std::is_sorted(t.times.begin(), t.times.end()));
    const size_t secondOpen = 7; // after the prelude's open, five bytes and close
    ASSERT_GT(t.times.size(), secondOpen);
    EXPECT_GE(t.times[secondOpen] - t.times[secondOpen - 1], 2.9) << "the pause";
    EXPECT_LE(t.times.front(), Monotonic(Clock::now()));
}

// Once the image is loaded each line is written as it happens: a run killed
// from outside (SIGKILL, taskkill /F) while its printer has stalled leaves
// the trace up to its last call.
TEST(Trace, IsWrittenAsItHappensSoAKilledRunLeavesIt) {
    TTempDir dir;
    const Bytes image = RandomImage(20 * kBlock, 7); // more than the pty holds
    const std::string imagePath = dir / "image.bin", tracePath = dir / "trace.txt";
    WriteFile(imagePath, image);
    TPrinter printer(dir, TLink::Pty, {"--stall-after", "6000"});
    auto program = StartTraced(printer.Device(), imagePath, tracePath);
    // The block writes that went through before the stall are on disk while
    // the program waits on the next one.
    const auto until = Clock::now() + std::chrono::seconds(30);
    auto blockLines = [&] {
        const TTraceFile t = ReadTrace(tracePath);
        return std::count(t.calls.begin(), t.calls.end(), "write 512: took 512, ok");
    };
    while (blockLines() == 0 && Clock::now() < until && program->Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program->Signal(SIGKILL);
    program->Wait(10);
    printer.Finish();
    const TTraceFile t = ReadTrace(tracePath);
    ASSERT_GE(t.head.size(), 4u);
    EXPECT_EQ(t.head[2], "# size: " + std::to_string(image.size()) + " bytes");
    EXPECT_GT(blockLines(), 0) << "no block write reached the trace before the kill";
}

// A printer that hangs up: the failing write, the purge and the close that follow it.
TEST(Trace, ShowsTheWriteThatFailedAndWhatFollowed) {
    TTempDir dir;
    const Bytes image = RandomImage(20 * kBlock, 4); // more than the pty holds
    const std::string imagePath = dir / "image.bin", tracePath = dir / "trace.txt";
    WriteFile(imagePath, image);
    TPrinter printer(dir, TLink::Pty, {"--hangup-after", "3000"});
    auto program = StartTraced(printer.Device(), imagePath, tracePath);
    ASSERT_EQ(program->Wait(60), 1) << program->Err();
    printer.Finish();

    const TTraceFile t = ReadTrace(tracePath);
    ASSERT_GE(t.calls.size(), 3u);
    const auto failed = std::find_if(t.calls.begin(), t.calls.end(), [](const std::string &c) {
        return c.rfind("write", 0) == 0 && c.find(", ok") == std::string::npos;
    });
    ASSERT_NE(failed, t.calls.end());
    EXPECT_NE(failed->find("error 1117 (I/O device error)"), std::string::npos) << *failed;
    EXPECT_EQ(std::vector<std::string>(failed + 1, t.calls.end()),
              (std::vector<std::string>{"cause: LPT1 (" + printer.Device() + "): an I/O error",
                                        "purge TXABORT TXCLEAR", "close: drained"}));
    EXPECT_EQ(t.head.back(), "# end: exit status 1");
}

// A trace that fails part-way (here the file grows past the size limit the run may write) is
// said once, after the download, which goes on untouched.
TEST(Trace, ThatFailsPartWayIsReportedOnceAfterTheDownload) {
    TTempDir dir;
    const Bytes image = RandomImage(40 * kBlock + 7, 6);
    const std::string imagePath = dir / "image.bin", tracePath = dir / "trace.txt";
    WriteFile(imagePath, image);
    TPrinter printer(dir, TLink::Pty, {"--expect-image", imagePath});
    // 1 KiB of file, and SIGXFSZ ignored so that a write past it fails instead (the port is a
    // pty, which the limit does not touch).
    TProcess program({"/bin/sh", "-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$1\"",
                      FWDOWNLOAD, imagePath},
                     {{"DOSDEV_LPT1", printer.Device().c_str()},
                      {"FWDOWNLOAD_FRONTEND", "terminal"},
                      {"FWDOWNLOAD_TRACE", tracePath.c_str()}});
    ASSERT_EQ(program.Wait(60), 0) << program.Err();
    EXPECT_EQ(program.Out(), FinishText(image));
    printer.Finish();
    EXPECT_EQ(printer.Report().Text("verdict"), "verified") << printer.Json();

    std::string err = program.Err();
    err.erase(err.find_last_not_of('\n') + 1);
    const std::string last = err.substr(err.rfind('\n') + 1);
    EXPECT_EQ(last, "fwdownload: trace " + tracePath +
                        ": cannot be written: File too large; the download goes on without it")
        << err;
    EXPECT_EQ(err.find("fwdownload: trace "), err.rfind("fwdownload: trace ")) << "said once";
    const TTraceFile t = ReadTrace(tracePath);
    ASSERT_GE(t.head.size(), 4u);
    EXPECT_EQ(t.head[3], "# checksum: " + FinishText(image).substr(10, 4)) << "what ran came first";
}

// A trace that cannot be written is said once, and the download is the same as without one;
// one that is the port or the image is never written into them.
TEST(Trace, ThatCannotBeWrittenIsReportedOnceAndTheDownloadGoesOn) {
    struct Case {
        const char *name;
        std::string trace; // relative to the folder; "capture" is the port
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"in a missing folder", "none/trace.txt", "No such file or directory"},
        {"a folder", ".", "not a regular file"},
        {"the port", "capture", "it is the port"},
        {"the image", "image.bin", "it is the image"},
    };
    struct Outcome {
        int status = -1;
        std::string err;
        Bytes capture, expected;
        bool imageKept = false;
    };
    auto outcomes = RunAll(cases, [](const Case &c) {
        Outcome o;
        TTempDir dir;
        const Bytes image = RandomImage(kBlock + 100, 5);
        const std::string imagePath = dir / "image.bin", capture = dir / "capture";
        WriteFile(imagePath, image);
        WriteFile(capture, {});
        auto program = StartTraced(capture, imagePath, dir / c.trace);
        o.status = program->Wait(60);
        o.err = program->Err();
        o.capture = ReadFile(capture);
        o.expected = wire::Capture(image);
        o.imageKept = ReadFile(imagePath) == image;
        return o;
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome &o = outcomes[i];
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.capture == o.expected) << "the line got other bytes";
        EXPECT_TRUE(o.imageKept);
        size_t reports = 0;
        std::istringstream lines(o.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("fwdownload: trace ", 0) != 0)
                continue;
            ++reports;
            EXPECT_NE(line.find(std::string(": ") + cases[i].reason +
                                "; the download goes on without it"),
                      std::string::npos)
                << line;
        }
        EXPECT_EQ(reports, 1u) << o.err;
    }
}

} // namespace
