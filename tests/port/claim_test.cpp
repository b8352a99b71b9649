// The port belongs to one download from its first opening to its last closing:
// a second run started during the first one's pause fails at once and sends
// nothing, while the first still verifies. Once its last connection has
// closed, a run that waits on its user no longer holds the port. And a user
// who may only write the device (no read permission) can flash through it.
#include "../support/pty.h"
#include "../support/quick_run.h"
#include "../support/sim_download.h"
#include "../support/wire.h"

#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The simulated printer's verdict on a capture file.
std::string DecodedVerdict(const std::string &capture, const std::string &image) {
    TPrinterSim decode(
        {"--json", "--decode", capture, "--min-pause", "0", "--expect-image", image});
    decode.Finish(20);
    return decode.Report().Text("verdict");
}

// The claim's lock file in the system's lock folder, named from the device's identity.
std::string ClaimFile(const std::string &device) {
    struct stat st = {};
    if (stat(device.c_str(), &st) != 0)
        return "";
    const std::string folder = access("/run/lock", W_OK) == 0 ? "/run/lock" : "/var/lock";
    // A pseudo-terminal's also names when its node was made: its number is given out again.
    const bool pty = major(st.st_rdev) >= 136 && major(st.st_rdev) < 144;
    if (S_ISCHR(st.st_mode))
        return folder + "/fwdownload.dev." + std::to_string(major(st.st_rdev)) + "." +
               std::to_string(minor(st.st_rdev)) +
               (pty ? "." + std::to_string(st.st_ctim.tv_sec) + "." +
                          std::to_string(st.st_ctim.tv_nsec)
                    : "") +
               ".lock";
    return folder + "/fwdownload.file." + std::to_string(st.st_dev) + "." +
           std::to_string(st.st_ino) + ".lock";
}

// Whether a run holds `device`: its lock file is there, or its abstract socket
// (named as the lock file is) is listed by the kernel. A run lets go of both at
// its last closing, so a test waits on this instead of a time.
bool Claimed(const std::string &device) {
    const std::string file = ClaimFile(device);
    if (file.empty())
        return false;
    if (access(file.c_str(), F_OK) == 0)
        return true;
    const size_t from = file.rfind("/fwdownload.") + 12;
    const std::string name = "@fwdownload-claim/" + file.substr(from, file.size() - 5 - from);
    std::ifstream sockets("/proc/net/unix");
    for (std::string line; std::getline(sockets, line);)
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

// Waits until `device`'s claim is `held` or not; false when 20 s pass first.
bool WaitClaim(const std::string &device, bool held) {
    for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(5ms))
        if (Claimed(device) == held)
            return true;
    return false;
}

enum class Port { Pty, CaptureFile };

class PortClaim : public ::testing::TestWithParam<Port> {
protected:
    // The port a download of `image` goes to: the simulated printer on a pty
    // behind a link, or an empty capture file. Its path; "" when the printer
    // did not start.
    std::string MakePort(const std::string &image) {
        std::string device = dir_ / (pty_ ? "lp" : "capture.bin");
        if (!pty_) {
            WriteFile(device, {});
            return device;
        }
        sim_ =
            std::make_unique<TPrinterSim>(SimArgs({"--link", device, "--events", "--min-pause", "0",
                                                   "--linger", "0", "--expect-image", image}));
        return sim_->Ready().empty() ? "" : device;
    }
    // The printer's verdict on what the port got: the sim's, or that of the
    // capture decoded.
    std::string Verdict(const std::string &device, const std::string &image) {
        if (!pty_)
            return DecodedVerdict(device, image);
        if (sim_->Finish(20) < 0)
            return "none: the printer never saw the download end";
        return sim_->Report().Text("verdict");
    }

    const bool pty_ = GetParam() == Port::Pty;
    TTempDir dir_{"fwd-claim"};
    std::unique_ptr<TPrinterSim> sim_;
};

TEST_P(PortClaim, ASecondRunDuringThePauseFailsAtOnceAndSendsNothing) {
    std::string image = dir_ / "image.bin", other = dir_ / "other.bin";
    WriteFile(image, RandomImage(6 * 5120 + 77, 1));
    WriteFile(other, RandomImage(3 * 5120 + 5, 2));
    std::string device = MakePort(image);
    ASSERT_NE(device, "") << "the printer did not start";
    auto env = DownloadEnv(device);
    env["FWD_TEST_PAUSE_MS"] = "1500";
    TProcess first({FWDOWNLOAD_NOPAUSE, image}, env);
    ASSERT_TRUE(first.WaitFor("Download Software", true, 10)) << first.Err();
    // In the pause: the prelude is on the port and the port is claimed.
    if (pty_)
        ASSERT_TRUE(sim_->WaitEvent("closed connection 1", 10));
    else
        for (auto end = Clock::now() + 10s; fs::file_size(device) < 5 && Clock::now() < end;)
            std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(WaitClaim(device, true)) << "the first run holds no claim on " << device;
    ASSERT_TRUE(first.Running());

    // At its first open, not after a pause of its own: it sends nothing (the verdict below).
    TProcess second({FWDOWNLOAD_NOPAUSE, other}, env);
    EXPECT_EQ(second.Wait(10), 1) << second.Err();
    EXPECT_NE(second.Err().find("fwdownload-nopause: Open LPT1 fault.\nfwdownload-nopause: LPT1 (" +
                                device + ") is held by another run"),
              std::string::npos)
        << second.Err();
    EXPECT_TRUE(first.Running()) << "the second run ended after the first: the test proves nothing";
    // A run in another network namespace (a container sharing the device) is
    // held off too.
    if (geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0) {
        TProcess isolated({"/usr/bin/unshare", "-n", FWDOWNLOAD_NOPAUSE, other}, env);
        EXPECT_EQ(isolated.Wait(10), 1) << isolated.Err();
        EXPECT_NE(isolated.Err().find("is held by another run"), std::string::npos)
            << isolated.Err();
        EXPECT_TRUE(first.Running()) << "the isolated run ended after the first";
    }
    // Any program honouring the lock folder's convention sees the claim too.
    int lock = open(ClaimFile(device).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0) << ClaimFile(device);
    EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0) << "the claim was not held in the pause";
    close(lock);

    EXPECT_EQ(first.Wait(30), 0) << first.Err();
    // The printer got the first run's two connections and nothing else.
    EXPECT_EQ(Verdict(device, image), "verified") << (sim_ ? sim_->Json() : "");

    // Once the first has ended, the port is free again.
    if (!pty_) {
        WriteFile(device, {});
        TProcess third({FWDOWNLOAD_NOPAUSE, other}, env);
        EXPECT_EQ(third.Wait(30), 0) << third.Err();
    }
}

// The first run's terminal is stopped (^S), so its checksum and "Finish" wait
// for the user; the port, closed for good, is free for the next run meanwhile.
TEST(PortRelease, ARunWhoseLastLinesWaitOnItsUserNoLongerHoldsThePort) {
    TTempDir dir{"fwd-claim"};
    std::string image = dir / "image.bin", capture = dir / "capture.bin";
    Bytes bytes = RandomImage(2 * 5120 + 9, 4);
    WriteFile(image, bytes);
    WriteFile(capture, {});
    TPty terminal;
    terminal.Xoff();
    TEnvironment env = QuickDownloadEnv(capture);
    env["TTY"] = terminal.slave;
    TProcess first(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$TTY\" 2>&1", FWDOWNLOAD_NOPAUSE, image}, env);
    // Both connections are made once the capture holds the whole stream.
    auto start = Clock::now();
    const size_t whole = wire::Capture(bytes).size();
    while (fs::file_size(capture) < whole && Clock::now() - start < 20s)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(WaitClaim(capture, false)) << "the first run still holds the port";
    ASSERT_TRUE(first.Running()) << "the first run did not wait for its terminal";

    TProcess second({FWDOWNLOAD_NOPAUSE, image}, env);
    EXPECT_EQ(second.Wait(30), 0) << second.Err();
    EXPECT_EQ(second.Out(), FinishText(bytes));

    terminal.Xon();
    std::vector<unsigned char> shown = terminal.Read(1 << 20, 500);
    EXPECT_EQ(first.Wait(10), 0);
    std::string text(shown.begin(), shown.end());
    EXPECT_NE(text.find("Finish"), std::string::npos) << text;
}

// Run as nobody on a device that nobody may write but not read.
TEST_P(PortClaim, AUserWhoMayOnlyWriteTheDeviceCanFlash) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    std::string image = dir_ / "image.bin";
    Bytes bytes = RandomImage(4 * 5120 + 900, 3);
    WriteFile(image, bytes);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    std::string device = MakePort(image);
    ASSERT_NE(device, "") << "the printer did not start";
    ASSERT_EQ(chmod(device.c_str(), 0602), 0); // through the link: the pty itself
    ASSERT_NE(access(device.c_str(), F_OK), -1);

    auto env = DownloadEnv(device);
    env["FWD_TEST_PAUSE_MS"] = kTestPause;
    TProcess run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  FWDOWNLOAD_NOPAUSE, image},
                 env);
    EXPECT_EQ(run.Wait(30), 0) << run.Err();
    EXPECT_EQ(run.Out(), FinishText(bytes));
    EXPECT_EQ(Verdict(device, image), "verified") << (sim_ ? sim_->Json() : "");
}

INSTANTIATE_TEST_SUITE_P(OnEachPort, PortClaim, ::testing::Values(Port::Pty, Port::CaptureFile),
                         [](const auto &param) {
                             return std::string(param.param == Port::Pty ? "pty" : "capture_file");
                         });

// A second program on the port while the first is sending fails at its first
// open, before its pause, and the first goes on untouched.
TEST(BusyPort, ASecondProgramFailsAtItsFirstOpenAndTheFirstCompletes) {
    struct Outcome {
        std::string failure;
        int firstStatus = -1, secondStatus = -1;
        std::string firstOut, secondOut, secondErr;
        bool firstRunning = false; // still sending when the second had ended
        std::unique_ptr<TPrinter> printer;
        Bytes image;
    };
    auto run = [](const TLink &link) {
        Outcome o;
        try {
            TTempDir dir("fwd-busy");
            o.image = RandomImage(8 * kBlock + 123, 5);
            std::string image = dir / "image.bin";
            WriteFile(image, o.image);
            // Paced so that the first is still sending a second or more after it started.
            o.printer = std::make_unique<TPrinter>(
                dir, link, std::vector<std::string>{"--expect-image", image, "--rate", "20000"});
            auto first = StartDownload(o.printer->Device(), image);
            if (!WaitUntil(
                    *first, [&] { return first->Err().find("progress: 10%") != std::string::npos; },
                    20))
                throw std::runtime_error("the first never got into the transfer: " + first->Err());
            auto second = StartDownload(o.printer->Device(), image);
            o.secondStatus = second->Wait(10);
            o.secondOut = second->Out();
            o.secondErr = second->Err();
            o.firstRunning = first->Wait(0) < 0;
            o.firstStatus = first->Wait(30);
            o.firstOut = first->Out();
            o.printer->Finish();
        } catch (const std::exception &e) {
            o.failure = e.what();
        }
        return o;
    };
    std::vector<TLink> links = {TLink::Pty, TLink::Fifo};
    auto outcomes = RunAll(links, run);
    for (size_t i = 0; i < links.size(); ++i) {
        Outcome &o = outcomes[i];
        SCOPED_TRACE(Name(links[i]));
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.secondStatus, 1);
        EXPECT_EQ(o.secondOut, "");
        EXPECT_NE(o.secondErr.find("fwdownload: Open LPT1 fault.\n"), std::string::npos)
            << o.secondErr;
        // At its first open: after its 3-second pause, the first would have ended.
        EXPECT_TRUE(o.firstRunning) << "the second ended while the first was sending";
        EXPECT_EQ(o.firstStatus, 0);
        EXPECT_EQ(o.firstOut, FinishText(o.image));
        ExpectVerified(*o.printer, o.image.size());
    }
}

// Another process holds the device's lock: the program fails at once without
// writing a byte, and once the holder lets go the port works.
TEST(PortHeld, ByAnotherProcessFailsAtOnceAndTheNextRunWorksOnceLetGo) {
    TTempDir dir("fwd-held");
    std::string image = dir / "held.bin", link = dir / "held.lp";
    WriteFile(image, RandomImage(3 * kBlock, 5));
    TPrinterSim sim(SimArgs({"--link", link, "--linger", "0", "--min-pause", "0"}));
    std::string device = sim.Ready();
    ASSERT_FALSE(device.empty());
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && write(ready[1], "L", 1) == 1)
            pause(); // until killed
        _exit(1);
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    char c = 0;
    bool locked = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (locked) {
        auto env = QuickDownloadEnv(link);
        TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
        EXPECT_EQ(run.Wait(10), 1);
        EXPECT_EQ(MessageLine(run.Err()), "fwdownload-nopause: Open LPT1 fault.");
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(locked) << "the holder could not lock " << device;
    // The holder's own opening was the sim's only connection, and it carried nothing.
    sim.Finish(10);
    EXPECT_EQ(sim.Report().IntOr("prelude.bytes", -1), 0) << sim.Json();
    ExpectNextDownloadSucceeds(link);
}

} // namespace

namespace {

const std::vector<std::string> kAsDaemon = {"/usr/bin/setpriv", "--reuid=daemon", "--regid=daemon",
                                            "--clear-groups"};
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};

bool CanRunAsOthers() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// A download of `image` with `program` to the capture file `capture`, run as root or
// through `as`.
std::unique_ptr<TProcess> StartRun(const std::vector<std::string> &as, const std::string &program,
                                   const std::string &image, const std::string &capture,
                                   const char *pauseMs, const char *umask = "022") {
    std::vector<std::string> argv = as;
    for (std::string arg :
         {std::string("/bin/sh"), std::string("-c"),
          std::string("umask ") + umask + " && exec \"$0\" \"$1\"", program, image})
        argv.push_back(arg);
    auto env = DownloadEnv(capture);
    env["FWD_TEST_PAUSE_MS"] = pauseMs;
    return std::make_unique<TProcess>(argv, env);
}

// The capture holds the prelude: the run is in its pause, with the port claimed.
bool WaitPrelude(const std::string &capture, TProcess &run) {
    for (auto end = Clock::now() + 20s; Clock::now() < end && run.Running();
         std::this_thread::sleep_for(5ms))
        if (fs::file_size(capture) >= 5)
            return true;
    return false;
}

// A folder a user other than root can work in: an image, an empty capture file
// and a copy of the program, which the build's own folder may not let them reach.
struct TSharedRig {
    TTempDir dir{"fwd-lockfile"};
    std::string image = dir / "image.bin", capture = dir / "capture.bin";
    std::string program = dir / "fwdownload-nopause";
    Bytes bytes = RandomImage(2 * 5120 + 31, 8);
    TSharedRig() {
        chmod(dir.Path().c_str(), 0755);
        fs::copy_file(FWDOWNLOAD_NOPAUSE, program);
        chmod(program.c_str(), 0755);
        WriteFile(image, bytes);
        WriteFile(capture, {});
        chmod(image.c_str(), 0644);
        chmod(capture.c_str(), 0666);
    }
};

struct TPlantedCase {
    const char *name;
    const char *words; // what the cause says of the lock file
    bool otherUser;    // planted by nobody, the run is daemon's
};

class PlantedLockFile : public ::testing::TestWithParam<TPlantedCase> {};

// Something other than a lock file this run may use waits at the lock file's
// name: the run fails at its first opening and says why, nothing reaches the
// port, and what was planted is left as it was, its target untouched.
TEST_P(PlantedLockFile, FailsTheRunBeforeAByteIsSentAndIsLeftAsItWas) {
    const TPlantedCase &c = GetParam();
    if (c.otherUser && !CanRunAsOthers())
        GTEST_SKIP() << "needs root and setpriv";
    TSharedRig rig;
    const std::string lock = ClaimFile(rig.capture), target = rig.dir / "target.txt";
    const std::string name = c.name;
    WriteFile(target, {'k', 'e', 'e', 'p'});
    struct TRemove {
        std::string path;
        ~TRemove() { fs::remove_all(path); }
    } remove{lock};
    if (name == "symbolic_link")
        fs::create_symlink(target, lock);
    else if (name == "dangling_link")
        fs::create_symlink(rig.dir / "made.txt", lock);
    else if (name == "folder")
        fs::create_directory(lock);
    else if (name == "fifo")
        ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
    else {
        WriteFile(lock, {'4', '2', '\n'});
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    }
    struct stat planted = {};
    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);

    auto run = StartRun(c.otherUser ? kAsDaemon : std::vector<std::string>{}, rig.program,
                        rig.image, rig.capture, kTestPause.c_str());
    EXPECT_EQ(run->Wait(20), 1) << run->Err();
    EXPECT_EQ(MessageLine(run->Err()), "fwdownload-nopause: Open LPT1 fault.") << run->Err();
    EXPECT_NE(run->Err().find("cannot be claimed: its lock file " + lock + " " + c.words),
              std::string::npos)
        << run->Err();
    EXPECT_EQ(fs::file_size(rig.capture), 0u) << "bytes reached the port";
    struct stat after = {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0) << "the planted " << name << " was removed";
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(ReadFile(target), (Bytes{'k', 'e', 'e', 'p'})) << "the link's target was written";
    EXPECT_FALSE(fs::exists(rig.dir / "made.txt")) << "the dangling link's target was made";
    if (c.otherUser) {
        EXPECT_EQ(ReadFile(lock), (Bytes{'4', '2', '\n'}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PlantedLockFile,
    ::testing::Values(
        TPlantedCase{"symbolic_link", "is a symbolic link, which is never followed", false},
        TPlantedCase{"dangling_link", "is a symbolic link, which is never followed", false},
        TPlantedCase{"folder", "is a folder", false},
        TPlantedCase{"fifo", "is not a regular file", false},
        TPlantedCase{"unreadable_file_of_another_user",
                     "belongs to user nobody and may not be read by this user (mode 0600)", true}),
    [](const auto &test) { return std::string(test.param.name); });

// A run of nobody's, under umask 077, is killed in its pause and leaves its
// lock file behind. The next user's run on the device takes the claim (another
// program honouring the lock is kept out of its pause) and completes; neither
// it nor a run of root's removes or writes nobody's file.
TEST(LeftLockFile, DoesNotLockOutTheNextUserAndIsNotRemovedByThem) {
    if (!CanRunAsOthers())
        GTEST_SKIP() << "needs root and setpriv";
    TSharedRig rig;
    const std::string lock = ClaimFile(rig.capture);
    struct TRemove {
        std::string path;
        ~TRemove() { fs::remove_all(path); }
    } remove{lock};

    auto killed = StartRun(kAsNobody, rig.program, rig.image, rig.capture, "60000", "077");
    ASSERT_TRUE(WaitPrelude(rig.capture, *killed)) << killed->Err();
    ASSERT_TRUE(WaitClaim(rig.capture, true));
    killed->Signal(SIGKILL);
    killed->Wait(10);
    struct stat left = {};
    ASSERT_EQ(lstat(lock.c_str(), &left), 0) << "the killed run left no lock file";
    ASSERT_EQ(left.st_uid, 65534u);
    const Bytes leftContent = ReadFile(lock);

    for (const auto &as : {kAsDaemon, std::vector<std::string>{}}) {
        SCOPED_TRACE(as.empty() ? "root" : "daemon");
        WriteFile(rig.capture, {});
        auto run = StartRun(as, rig.program, rig.image, rig.capture, "3000");
        ASSERT_TRUE(WaitPrelude(rig.capture, *run)) << run->Err();
        int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the run's pause was not claimed";
        close(fd);
        EXPECT_EQ(run->Wait(30), 0) << run->Err();
        EXPECT_EQ(run->Out(), FinishText(rig.bytes));
        struct stat now = {};
        ASSERT_EQ(lstat(lock.c_str(), &now), 0) << "nobody's lock file was removed";
        EXPECT_EQ(now.st_ino, left.st_ino);
        EXPECT_EQ(ReadFile(lock), leftContent) << "nobody's lock file was written";
    }
}

} // namespace
