// Ctrl-Z during a transfer, typed on the program's controlling terminal: the
// transfer is not suspended (the printer's loader could give up), one line
// says the stop is held, and the program stops once the port is closed; after
// SIGCONT it finishes with its own status.
#include "../support/quick_run.h"

#include "../support/pty.h"

#include <csignal>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/wait.h>

namespace {

// The program as a shell with job control runs it: in a session of its own
// on the terminal, in a foreground process group whose parent (a session
// leader that waits for it and exits with its status) keeps the group from
// being orphaned, as a stop from the terminal needs.
class TTerminalJob {
public:
    TTerminalJob(const std::string &terminal, const std::vector<std::string> &argv,
                 const TEnvironment &env) {
        std::vector<std::string> entries = env.Applied();
        std::vector<char *> args, vars;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : entries)
            vars.push_back(const_cast<char *>(e.c_str()));
        vars.push_back(nullptr);
        int pids[2];
        if (pipe2(pids, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        leader_ = fork();
        if (leader_ < 0)
            throw std::runtime_error("fork");
        if (leader_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGTSTP, SIGTTOU, SIGTTIN, SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                signal(s, SIG_DFL);
            setsid();
            int tty = open(terminal.c_str(), O_RDWR); // the session's controlling terminal
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
                _exit(120);
            signal(SIGTTOU, SIG_IGN); // the leader hands the terminal to the job
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(tty, getpgrp());
                signal(SIGTTOU, SIG_DFL);
                dup2(tty, 0);
                dup2(tty, 1);
                dup2(tty, 2);
                execve(args[0], args.data(), vars.data());
                _exit(127);
            }
            setpgid(job, job);
            tcsetpgrp(tty, job);
            (void)!write(pids[1], &job, sizeof job);
            int status = 0;
            while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(pids[1]);
        if (read(pids[0], &job_, sizeof job_) != sizeof job_)
            job_ = -1;
        close(pids[0]);
    }
    ~TTerminalJob() {
        if (Wait(0s) < 0) {
            kill(job_, SIGKILL);
            kill(job_, SIGCONT);
            Wait(10s);
        }
    }

    pid_t Job() const { return job_; }

    // The state letter of the job in /proc (R, S, T...); '?' once it is gone.
    char State() const {
        std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        size_t end = text.rfind(')');
        return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
    }

    // The job's exit status, -1 while it runs on after `timeout`.
    int Wait(Clock::duration timeout) {
        auto end = Clock::now() + timeout;
        for (;;) {
            if (status_ >= 0)
                return status_;
            int raw = 0;
            if (waitpid(leader_, &raw, WNOHANG) == leader_)
                return status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            if (Clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    pid_t leader_ = -1, job_ = -1;
    int status_ = -1;
};

// Reads the terminal's master side until `text` has come (true), or `timeout` passes.
bool ReadUntil(TPty &pty, std::string &seen, const std::string &text, Clock::duration timeout) {
    auto end = Clock::now() + timeout;
    while (seen.find(text) == std::string::npos) {
        if (Clock::now() >= end)
            return false;
        std::vector<unsigned char> got = pty.Read(1, 100);
        seen.append(got.begin(), got.end());
    }
    return true;
}

TEST(JobControl, CtrlZMidTransferIsHeldUntilThePortIsClosed) {
    TTempDir dir("fwd-ctrl-z");
    Bytes bytes = RandomImage(40 * kBlockSize + 99, 11);
    std::string image = dir / "image.bin", link = dir / "lpt1";
    WriteFile(image, bytes);
    // About three seconds of transfer.
    TPrinterSim sim(
        SimArgs({"--link", link, "--min-pause", "0", "--rate", "70000", "--expect-image", image}));
    ASSERT_FALSE(sim.Ready().empty());

    TPty terminal;
    TTerminalJob run(terminal.slave, {FWDOWNLOAD_NOPAUSE, image}, QuickDownloadEnv(link));
    ASSERT_GT(run.Job(), 0);
    std::string seen;
    // The progress line with a rate: bytes have gone, the port is open.
    ASSERT_TRUE(ReadUntil(terminal, seen, "kB/s", 30s)) << seen;
    ASSERT_EQ(write(terminal.master, "\x1a", 1), 1); // Ctrl-Z, as typed

    ASSERT_TRUE(ReadUntil(terminal, seen, "SIGTSTP held", 10s)) << seen;
    // Stopped once the port is closed: the printer has its whole download by then.
    for (auto end = Clock::now() + 30s; run.State() != 'T' && run.Wait(0s) < 0;) {
        ASSERT_LT(Clock::now(), end) << seen;
        ReadUntil(terminal, seen, "\n", 20ms); // the terminal is read on, as a terminal is
    }
    EXPECT_EQ(run.State(), 'T') << "not stopped after the transfer";
    // Nothing but the test's SIGCONT, still to come, would let a stop in the
    // transfer go on: the printer's whole download shows there was none.
    ASSERT_GE(sim.Finish(10), 0) << "stopped before the download ended";
    EXPECT_EQ(sim.Report().Text("verdict"), "verified") << sim.Json();
    EXPECT_EQ(seen.find("Checksum"), std::string::npos) << "went on past the closing";

    kill(run.Job(), SIGCONT);
    EXPECT_EQ(run.Wait(30s), 0);
    ReadUntil(terminal, seen, "Finish", 10s);
    EXPECT_NE(seen.find(ChecksumText(bytes)), std::string::npos) << seen;
    EXPECT_NE(seen.find("Finish"), std::string::npos) << seen;
    size_t first = seen.find("held:");
    EXPECT_EQ(seen.find("held:", first + 1), std::string::npos) << "said more than once";
}

// Ctrl-Z leaned on: SIGTSTP every 50 ms from the pause on. Each is held, and no
// wait starts its whole time-out again: the 600 ms pause ends, the transfer
// runs to its end, and after SIGCONT the run finishes with its own status.
TEST(JobControl, CtrlZEvery50MsLengthensNoWait) {
    TTempDir dir("fwd-ctrl-z");
    Bytes bytes = RandomImage(2 * kBlockSize + 7, 12);
    std::string image = dir / "image.bin", capture = dir / "capture.bin";
    WriteFile(image, bytes);
    WriteFile(capture, {});
    TEnvironment env = QuickDownloadEnv(capture);
    env["FWD_TEST_PAUSE_MS"] = "600";
    TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
    const auto end = Clock::now() + 30s;
    // The prelude is in the capture: the port is claimed, and Ctrl-Z held, until the end.
    while (fs::file_size(capture) < 5 && Clock::now() < end && run.Running())
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(fs::file_size(capture), 5u) << run.Err();
    const std::uintmax_t whole = 5 + 17 + bytes.size() + 2;
    while (fs::file_size(capture) < whole && Clock::now() < end && run.Running()) {
        run.Signal(SIGTSTP);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(fs::file_size(capture), whole) << "the pause or a write never ended";
    int status = -1;
    while ((status = run.Wait(0.1)) < 0 && Clock::now() < end)
        run.Signal(SIGCONT); // stopped by the held Ctrl-Z once the port was closed
    EXPECT_EQ(status, 0) << run.Err();
    EXPECT_EQ(run.Out(), FinishText(bytes));
}

} // namespace
