// A hundred downloads in a row, successes and every kind of failure in turn:
// afterwards nothing may be left behind, neither descriptors in this process,
// nor children, nor a lock on the device, nor files in the temporary folder.
#include "../support/quick_run.h"
#include "../support/wire.h"

#include <dirent.h>
#include <set>

namespace {

// This process's open descriptors, each with what it refers to.
std::set<std::string> OpenDescriptors() {
    std::set<std::string> open;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return open;
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        std::error_code error;
        auto target = fs::read_symlink(fs::path("/proc/self/fd") / entry->d_name, error);
        open.insert(std::string(entry->d_name) + " -> " + target.string());
    }
    closedir(dir);
    return open;
}

enum class Kind { Success, OpenFault, MissingImage, Stall, HangUp };

struct TOutcome {
    int status;
    std::string lastLine, out, json;
    TReport report;
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        // Larger than what a pty buffers, so that a hang-up in the blocks is met
        // by a write, not absorbed by the line.
        image_ = RandomImage(40 * kBlockSize + 100, 7);
        imagePath_ = work_ / "fw.bin";
        WriteFile(imagePath_, image_);
    }

    // One download of `kind` to a fresh sim at the same link, as a technician
    // retrying on one port would.
    TOutcome Run(Kind kind, int round) {
        std::string link = work_ / "lp";
        std::vector<std::string> options = {"--link", link, "--min-pause", "0", "--linger", "0"};
        std::string image = imagePath_;
        if (kind == Kind::MissingImage)
            image = work_ / "missing.bin";
        // A stall at the header is exact on a pty (nothing gets through); later
        // ones leave what the line buffered before the XOFF, see printer/README.md.
        if (kind == Kind::Stall)
            options.insert(options.end(), {"--stall", "--stage", "header"});
        // In the blocks: a hang-up that the sim sees at the opening races the
        // header's first writes, so which message comes would depend on timing.
        if (kind == Kind::HangUp && round % 2)
            options.insert(options.end(), {"--hangup", "--stage", "blocks"});
        else if (kind == Kind::HangUp)
            options.insert(options.end(),
                           {"--hangup-after", std::to_string(wire::kHeaderSize + 7 * 5120 + 100)});
        TEnvironment env = QuickDownloadEnv(link);
        env["TMPDIR"] = tmp_.Path().string();
        if (kind == Kind::OpenFault) {
            env["DOSDEV_LPT1"] = work_ / "absent";
            TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
            int status = run.Wait(60);
            return {status, MessageLine(run.Err()), run.Out(), "", TReport()};
        }
        TPrinterSim sim(SimArgs(options), {{"TMPDIR", tmp_.Path().string()}});
        EXPECT_FALSE(sim.Ready().empty()) << sim.Out();
        TProcess run({FWDOWNLOAD_NOPAUSE, image}, env);
        int status = run.Wait(60);
        if (kind == Kind::MissingImage)
            sim.Stop(); // it waits for a connection that will not come
        else
            sim.Finish();
        return {status, MessageLine(run.Err()), run.Out(), sim.Json(), sim.Report()};
    }

    TTempDir work_{"fwd-soak"}, tmp_{"fwd-soak-tmp"};
    Bytes image_;
    std::string imagePath_;
};

TEST_F(Soak, HundredDownloadsLeaveNothingBehind) {
    const auto before = OpenDescriptors();
    const std::string program = "fwdownload-nopause: ";
    for (int round = 0; round < 100; ++round) {
        Kind kind = static_cast<Kind>(round % 5);
        TOutcome o = Run(kind, round / 5);
        SCOPED_TRACE("download " + std::to_string(round) + ": " + o.lastLine + " " + o.json);
        switch (kind) {
        case Kind::Success:
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, FinishText(image_));
            EXPECT_EQ(o.report.Text("verdict"), "verified");
            break;
        case Kind::OpenFault:
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.lastLine, program + "Open LPT1 fault.");
            break;
        case Kind::MissingImage:
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.lastLine, program + "Cannot open file " + (work_ / "missing.bin") + ".");
            EXPECT_EQ(o.report.IntOr("connections", -1), 0); // found out before the prelude
            break;
        case Kind::Stall:
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.lastLine, program + "Printer not ready.");
            EXPECT_EQ(o.report.IntOr("transfer.bytes", -1), 0);
            EXPECT_EQ(o.report.Text("fault.kind"), "ended_early");
            break;
        case Kind::HangUp:
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.lastLine, program + "Time Out.   Printer not ready.");
            EXPECT_EQ(o.report.Text("ended_by"), "hangup");
            break;
        }
        if (HasFailure())
            break; // the first failing download says enough
    }
    // The port is free: one more download goes through.
    TOutcome last = Run(Kind::Success, 0);
    EXPECT_EQ(last.status, 0) << last.lastLine << last.json;
    EXPECT_EQ(last.report.Text("verdict"), "verified") << last.json;

    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left running";
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(tmp_.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "lp"))) << "the sim's link is gone";
}

} // namespace
