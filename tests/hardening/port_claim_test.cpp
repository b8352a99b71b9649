// The port belongs to one download from its first opening to its last closing:
// a second run started during the first one's pause fails at once and sends
// nothing, while the first still verifies. And a user who may only write the
// device (no read permission) can flash through it.
#include "harness.h"

#include <sys/file.h>

namespace hardening {
namespace {

Bytes Image(size_t size, unsigned seed) {
    Bytes bytes(size);
    std::mt19937 rng(seed);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

// The simulated printer's verdict on a capture file.
std::string DecodedVerdict(const std::string &capture, const std::string &image) {
    TChild decode(
        {PRINTER_SIM, "--json", "--decode", capture, "--min-pause", "0", "--expect-image", image});
    decode.Wait(20);
    return JsonField(decode.Out(), "verdict");
}

enum class Port { Pty, CaptureFile };

class PortClaim : public ::testing::TestWithParam<Port> {
protected:
    TTempDir dir_{"fwd-claim"};
};

TEST_P(PortClaim, ASecondRunDuringThePauseFailsAtOnceAndSendsNothing) {
    const bool pty = GetParam() == Port::Pty;
    std::string image = dir_ / "image.bin", other = dir_ / "other.bin";
    WriteFile(image, Image(6 * 5120 + 77, 1));
    WriteFile(other, Image(3 * 5120 + 5, 2));
    std::string device = dir_ / (pty ? "lp" : "capture.bin");
    std::unique_ptr<TSim> sim;
    if (pty) {
        sim = std::make_unique<TSim>(std::vector<std::string>{
            "--link", device, "--min-pause", "0", "--linger", "0", "--expect-image", image});
        ASSERT_FALSE(sim->Ready().empty());
    } else {
        WriteFile(device, {});
    }
    auto env = DownloadEnv(device);
    env["FWD_TEST_PAUSE_MS"] = "1500";
    TChild first({FWDOWNLOAD_NOPAUSE, image}, env);
    ASSERT_TRUE(first.WaitFor("Download Software", true, 10)) << first.Err();
    std::this_thread::sleep_for(300ms); // well inside the pause
    ASSERT_TRUE(first.Running());

    auto started = Clock::now();
    TChild second({FWDOWNLOAD_NOPAUSE, other}, env);
    EXPECT_EQ(second.Wait(10), 1) << second.Err();
    EXPECT_LT(std::chrono::duration<double>(second.Ended() - started).count(), 1.0)
        << "the second run must fail at once, not after a pause";
    EXPECT_EQ(LastLine(second.Err()), "fwdownload-nopause: Open LPT1 fault.");
    EXPECT_TRUE(first.Running()) << "the second run ended after the first: the test proves nothing";
    if (!pty) {
        // A file, unlike a device, stays locked across the pause for anything honouring flock.
        int reader = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_NE(flock(reader, LOCK_EX | LOCK_NB), 0) << "the capture was not locked in the pause";
        close(reader);
    }

    EXPECT_EQ(first.Wait(30), 0) << first.Err();
    if (pty) {
        ASSERT_GE(sim->Finish(20), 0);
        EXPECT_EQ(JsonField(sim->Report(), "verdict"), "verified") << sim->Report();
    } else {
        // The capture holds the first run's two connections and nothing else.
        EXPECT_EQ(DecodedVerdict(device, image), "verified");
    }

    // Once the first has ended, the port is free again.
    if (!pty) {
        WriteFile(device, {});
        TChild third({FWDOWNLOAD_NOPAUSE, other}, env);
        EXPECT_EQ(third.Wait(30), 0) << third.Err();
    }
}

// Run as nobody on a device that nobody may write but not read.
TEST_P(PortClaim, AUserWhoMayOnlyWriteTheDeviceCanFlash) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    const bool pty = GetParam() == Port::Pty;
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    std::string image = dir_ / "image.bin";
    Bytes bytes = Image(4 * 5120 + 900, 3);
    WriteFile(image, bytes);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    std::string device = dir_ / (pty ? "lp" : "capture.bin");
    std::unique_ptr<TSim> sim;
    if (pty) {
        sim = std::make_unique<TSim>(std::vector<std::string>{
            "--link", device, "--min-pause", "0", "--linger", "0", "--expect-image", image});
        ASSERT_FALSE(sim->Ready().empty());
    } else {
        WriteFile(device, {});
    }
    ASSERT_EQ(chmod(device.c_str(), 0602), 0); // through the link: the pty itself
    ASSERT_NE(access(device.c_str(), F_OK), -1);

    auto env = DownloadEnv(device);
    env["FWD_TEST_PAUSE_MS"] = kTestPause;
    TChild run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                FWDOWNLOAD_NOPAUSE, image},
               env);
    EXPECT_EQ(run.Wait(30), 0) << run.Err();
    EXPECT_EQ(run.Out(), FinishText(Checksum(bytes)));
    if (pty) {
        ASSERT_GE(sim->Finish(20), 0);
        EXPECT_EQ(JsonField(sim->Report(), "verdict"), "verified") << sim->Report();
    } else {
        EXPECT_EQ(DecodedVerdict(device, image), "verified");
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachPort, PortClaim, ::testing::Values(Port::Pty, Port::CaptureFile),
                         [](const auto &param) {
                             return std::string(param.param == Port::Pty ? "pty" : "capture_file");
                         });

} // namespace
} // namespace hardening
