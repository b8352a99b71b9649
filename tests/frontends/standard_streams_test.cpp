// Started with any of its standard streams closed (cron, some launchers,
// `cmd <&- >&- 2>&-`), the program still sends the printer the exact stream and
// nothing written for a person: the printer's verdict and the exit status agree.
// With stderr closed its waits still sleep rather than spin.
#include "../support/quick_run.h"

namespace {

std::string Described(unsigned closedMask) {
    std::string text;
    for (int fd = 0; fd <= 2; ++fd)
        if (closedMask & (1u << fd))
            text += (text.empty() ? "" : ", ") + std::string(fd == 0   ? "stdin"
                                                             : fd == 1 ? "stdout"
                                                                       : "stderr");
    return text.empty() ? "none closed" : text + " closed";
}

// Every combination of closed standard streams, against the simulated printer on
// a pty. The pause lasts one second, so a wait that spins shows in the CPU time:
// a run that sleeps uses a few hundredths of a second, a spin the whole second.
TEST(StandardStreams, EveryCombinationOfClosedStreamsKeepsTheStreamExactAndTheStatusTrue) {
    TTempDir dir("fwd-streams");
    Bytes bytes = RandomImage(7 * kBlockSize + 333, 7);
    std::string image = dir / "image.bin";
    WriteFile(image, bytes);
    for (unsigned closedMask = 0; closedMask < 8; ++closedMask) {
        SCOPED_TRACE(Described(closedMask));
        std::string link = dir / ("lp" + std::to_string(closedMask));
        TPrinterSim sim(SimArgs(
            {"--link", link, "--min-pause", "0", "--linger", "0", "--expect-image", image}));
        ASSERT_FALSE(sim.Ready().empty());
        auto env = DownloadEnv(link);
        env["FWD_TEST_PAUSE_MS"] = "1000";
        TProcess run({FWDOWNLOAD_NOPAUSE, image}, env, closedMask);
        int status = run.Wait(60);
        ASSERT_GE(sim.Finish(20), 0) << "the printer never saw the download end";
        EXPECT_EQ(sim.Report().Text("verdict"), "verified") << sim.Json();
        EXPECT_EQ(status, 0);
        EXPECT_LT(run.CpuSeconds(), 0.5) << "a wait spins instead of sleeping";
        if (!(closedMask & 2u)) {
            EXPECT_EQ(run.Out(), FinishText(bytes));
        }
    }
}

} // namespace
