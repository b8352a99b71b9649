// The real program over a pseudo-terminal left at the kernel's cooked
// settings, as a user runs it: the stream byte for byte, the pause, the lines.
#include "../support/download.h"
#include "../support/process.h"
#include "../support/pty_line.h"
#include "../support/wire.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST_F(ProgramOnAPty, DownloadsExactlyAndIgnoresHangUpOfTheSession) {
    TLine line;
    std::string path = Image(2 * 5120 + 1000);
    // The blank in the path arrives as two arguments, joined again.
    std::string first = path.substr(0, path.find(' ')), second = path.substr(path.find(' ') + 1);
    TProcess run({FWDOWNLOAD, first, second}, DownloadEnv(line.Path()));
    ASSERT_TRUE(line.WaitFor(5, 5));
    run.Signal(SIGHUP); // a dropped SSH session must not cut the transfer
    ASSERT_EQ(run.Wait(), 0) << run.Err();

    Bytes expected = wire::Capture(image_);
    ASSERT_TRUE(line.WaitFor(expected.size(), 2));
    EXPECT_EQ(line.Received(), expected);
    // Bytes are stamped when this side reads them: on a loaded machine the
    // prelude's are read late and the pause looks short by that much.
    EXPECT_GE(line.Gap(4, 5), 2.9) << "the pause between the prelude and the transfer";

    EXPECT_EQ(run.Out(), FinishText(image_));
    EXPECT_NE(run.Err().find("progress: 100%"), std::string::npos) << run.Err();
}

} // namespace
