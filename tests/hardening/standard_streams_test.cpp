// Started with any of its standard streams closed (cron, some launchers,
// `cmd <&- >&- 2>&-`), the program still sends the printer the exact stream and
// nothing written for a person: the printer's verdict and the exit status agree.
// With stderr closed its waits still sleep rather than spin.
#include "harness.h"

#include <sys/resource.h>

namespace hardening {
namespace {

struct TBareRun {
    int status = -1;
    double cpuSeconds = 0;
};

// Runs `argv` with the standard streams in `closedMask` (bit n: descriptor n)
// closed; the others read /dev/null or write to files in `dir`. The exit
// status and the CPU time the run used (wait4's account).
TBareRun RunWithClosedStreams(const std::vector<std::string> &argv,
                              const std::map<std::string, std::string> &env, unsigned closedMask,
                              const TTempDir &dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = dir / "stdout", err = dir / "stderr";
    for (int fd = 0; fd <= 2; ++fd) {
        if (closedMask & (1u << fd))
            posix_spawn_file_actions_addclose(&actions, fd);
        else if (fd == 0)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, fd, (fd == 1 ? out : err).c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto &[name, value] : env)
        environment.push_back(name + "=" + value);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("spawn " + argv[0]);

    TBareRun run;
    auto end = Clock::now() + 60s;
    int raw = 0;
    rusage usage = {};
    while (wait4(pid, &raw, WNOHANG, &usage) == 0) {
        if (Clock::now() >= end) {
            kill(pid, SIGKILL);
            wait4(pid, &raw, 0, &usage);
            return run;
        }
        std::this_thread::sleep_for(10ms);
    }
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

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
    Bytes bytes(7 * 5120 + 333);
    std::mt19937 rng(7);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    std::string image = dir / "image.bin";
    WriteFile(image, bytes);
    for (unsigned closedMask = 0; closedMask < 8; ++closedMask) {
        SCOPED_TRACE(Described(closedMask));
        std::string link = dir / ("lp" + std::to_string(closedMask));
        TSim sim({"--link", link, "--min-pause", "0", "--linger", "0", "--expect-image", image});
        ASSERT_FALSE(sim.Ready().empty());
        auto env = DownloadEnv(link);
        env["FWD_TEST_PAUSE_MS"] = "1000";
        TBareRun run = RunWithClosedStreams({FWDOWNLOAD_NOPAUSE, image}, env, closedMask, dir);
        ASSERT_GE(sim.Finish(20), 0) << "the printer never saw the download end";
        std::string report = sim.Report();
        EXPECT_EQ(JsonField(report, "verdict"), "verified") << report;
        EXPECT_EQ(run.status, 0);
        EXPECT_LT(run.cpuSeconds, 0.5) << "a wait spins instead of sleeping";
        if (!(closedMask & 2u)) {
            Bytes out = ReadFile(dir / "stdout");
            EXPECT_EQ(std::string(out.begin(), out.end()), FinishText(Checksum(bytes)));
        }
    }
}

} // namespace
} // namespace hardening
