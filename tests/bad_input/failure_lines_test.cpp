// The real program over a pseudo-terminal: a port or an image that is not there
// ends the run with status 1 and lines that say why, and sends what it should.
#include "../support/download.h"
#include "../support/process.h"
#include "../support/pty_line.h"

#include <platform/port_list.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Where printers are, as the terminal shows it after a missing port's cause.
std::string WhereLines() {
    std::string where = Platform::WherePrintersAre(), lines;
    for (size_t at = 0; at <= where.size();) {
        size_t end = std::min(where.find('\n', at), where.size());
        lines += "fwdownload: " + where.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return lines;
}

TEST_F(ProgramOnAPty, FailuresSayWhyAndExitOne) {
    TLine line;
    struct Case {
        std::string device, image, message;
        size_t bytesSent;
    } cases[] = {
        {"/nonexistent/lp0", Image(10),
         "fwdownload: Open LPT1 fault.\nfwdownload: LPT1 (/nonexistent/lp0) does not exist\n" +
             WhereLines(),
         0},
        {line.Path(), dir_ / "missing.bin",
         "fwdownload: Cannot open file " + (dir_ / "missing.bin") +
             ".\nfwdownload: " + (dir_ / "missing.bin") + " does not exist\n",
         0},
    };
    size_t before = 0;
    for (const Case &c : cases) {
        TProcess run({FWDOWNLOAD, c.image}, DownloadEnv(c.device));
        EXPECT_EQ(run.Wait(), 1);
        EXPECT_EQ(run.Out(), "");
        ASSERT_GE(run.Err().size(), c.message.size());
        EXPECT_EQ(run.Err().substr(run.Err().size() - c.message.size()), c.message);
        EXPECT_EQ(line.SentAfter(before).size(), c.bytesSent);
        before = line.Received().size();
    }
}

// A capture file that reaches the file-size limit (ulimit -f): the write fails (the program
// survives the SIGXFSZ the kernel sends), and the cause names the limit, not a full disk.
TEST_F(ProgramOnAPty, ACaptureFilePastTheFileSizeLimitNamesTheLimit) {
    const std::string capture = dir_ / "capture.bin";
    WriteFile(capture, {});
    TProcess run({"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$1\"", FWDOWNLOAD, Image(40000)},
                 DownloadEnv(capture));
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(LastLine(run.Err()),
              "fwdownload: LPT1 (" + capture + "): the file has reached its size limit (ulimit -f)")
        << run.Err();
}

} // namespace
