// What every test that starts a program relies on: the child starts with the
// environment it was given and default signal handling, and a start that fails
// leaves nothing open behind it.
#include "process.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>

namespace {

size_t OpenDescriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

// A test runner started in the background ignores SIGINT, and a blocked signal
// stays blocked across exec: the signal tests would then wait for nothing.
TEST(Process, ChildrenStartWithDefaultSignalHandlingWhateverTheRunnerHas) {
    struct sigaction ignore = {}, savedInt = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &savedInt);
    sigset_t term, savedMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &savedMask);

    TProcess interrupted({"/bin/sh", "-c", "kill -INT $$; sleep 5"});
    TProcess terminated({"/bin/sh", "-c", "kill -TERM $$; sleep 5"});
    EXPECT_EQ(interrupted.Wait(10), 128 + SIGINT);
    EXPECT_EQ(terminated.Wait(10), 128 + SIGTERM);

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
}

TEST(Process, AStartThatFailsThrowsAndLeavesNoDescriptorOpen) {
    size_t before = OpenDescriptors();
    EXPECT_THROW(TProcess({"/nonexistent/program"}), std::runtime_error);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Process, TheEnvironmentIsTheTestsWithTheChangesGiven) {
    setenv("FWD_SUPPORT_KEPT", "kept", 1);
    setenv("FWD_SUPPORT_REMOVED", "there", 1);
    setenv("FWD_SUPPORT_REPLACED", "old", 1);
    TProcess env({"/usr/bin/env"}, {{"FWD_SUPPORT_REMOVED", nullptr},
                                    {"FWD_SUPPORT_REPLACED", "new"},
                                    {"FWD_SUPPORT_ADDED", std::string("added")}});
    ASSERT_EQ(env.Wait(10), 0);
    const std::string &out = env.Out();
    EXPECT_NE(out.find("FWD_SUPPORT_KEPT=kept\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FWD_SUPPORT_REMOVED="), std::string::npos) << out;
    EXPECT_NE(out.find("FWD_SUPPORT_REPLACED=new\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FWD_SUPPORT_REPLACED=old"), std::string::npos) << out;
    EXPECT_NE(out.find("FWD_SUPPORT_ADDED=added\n"), std::string::npos) << out;
    for (const char *name : {"FWD_SUPPORT_KEPT", "FWD_SUPPORT_REMOVED", "FWD_SUPPORT_REPLACED"})
        unsetenv(name);
}

} // namespace

// The format's reference stream, against downloads written out byte by byte: everything else is
// checked against it, so it is checked against the format itself.
TEST(Wire, CapturesAreTheFormatsBytes) {
    struct Case {
        const char *name;
        wire::Bytes image, capture;
    } cases[] = {
        {"no image", {}, {0x0D, 0x0D, 0x7E, 0x4F, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x7E,
                          0x4E, 0x0D, 0x0A, 0x47, 0x4F, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"a tail whose sum needs both bytes",
         {0xFF, 0xFF, 0x0A},
         {0x0D, 0x0D, 0x7E, 0x4F, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x7E, 0x4E, 0x0D,
          0x0A, 0x47, 0x4F, 0x20, 0x00, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0x0A, 0x08, 0x02}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wire::Capture(c.image), c.capture) << c.name;

    // Counts low byte first, the tail below a block; the sum modulo 65536.
    const wire::THeader largest = wire::HeaderFor(32767ull * 5120 + 5119);
    EXPECT_EQ(wire::Bytes(largest.begin() + 13, largest.end()),
              (wire::Bytes{0xFF, 0x7F, 0xFF, 0x13}));
    const wire::THeader block = wire::HeaderFor(5120);
    EXPECT_EQ(wire::Bytes(block.begin() + 13, block.end()), (wire::Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(wire::Sum(wire::Bytes(300, 0xFF)), 0x2AD4u); // 76500
}
