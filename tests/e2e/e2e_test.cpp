// The real program over a pseudo-terminal left at the kernel's cooked
// settings, as a user runs it.
#include "../support/download.h"
#include "../support/image.h"
#include "../support/process.h"

#include <platform/port_list.h>
#include "../support/pty.h"
#include "../support/temp_dir.h"
#include "../support/wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/ioctl.h>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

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

// Collects everything the program sends to the pty, with the time it came.
class TLine {
public:
    TLine() {
        keep_ =
            open(pty_.slave.c_str(), O_RDWR | O_NOCTTY); // the pty outlives the program's closes
        reader_ = std::thread([this] {
            while (!stop_) {
                if (hold_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                Bytes got = pty_.Read(1, 20);
                std::lock_guard<std::mutex> lock(mutex_);
                for (unsigned char c : got) {
                    bytes_.push_back(c);
                    times_.push_back(Clock::now());
                }
            }
        });
    }
    ~TLine() {
        stop_ = true;
        reader_.join();
        close(keep_);
    }
    const std::string &Path() const { return pty_.slave; }
    Bytes Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    // Waits until `count` bytes have arrived.
    bool WaitFor(size_t count, double seconds = 10) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            if (Received().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    double Gap(size_t before, size_t after) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::chrono::duration<double>(times_.at(after) - times_.at(before)).count();
    }
    TPty &Pty() { return pty_; }
    // Stops reading (the kernel's buffers fill and the program's writes wait), or goes on.
    void Hold(bool hold) { hold_ = hold; }
    // What the kernel holds for this side to read.
    size_t Queued() const {
        int n = 0;
        return ioctl(pty_.master, FIONREAD, &n) == 0 ? size_t(n) : 0;
    }
    // Waits until this side has read all that the kernel holds for it; the count read.
    size_t Drained() {
        for (auto end = Clock::now() + std::chrono::seconds(10);
             Queued() > 0 && Clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Received().size();
    }
    // The bytes the program sent from `from` on, once it has gone: a marker written from this
    // side of the line after it shows that everything the program sent before has arrived, so
    // what came is known without waiting for a time in which nothing comes.
    Bytes SentAfter(size_t from) {
        static const Bytes kMarker = {'e', 'n', 'd', '.'};
        const size_t before = Received().size();
        if (write(keep_, kMarker.data(), kMarker.size()) != ssize_t(kMarker.size()))
            return {};
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            Bytes got = Received();
            if (got.size() >= before + kMarker.size() && Bytes(got.end() - 4, got.end()) == kMarker)
                return Bytes(got.begin() + long(from), got.end() - 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Bytes(Received().begin() + long(from), Received().end());
    }

private:
    TPty pty_;
    int keep_ = -1;
    std::atomic<bool> stop_{false}, hold_{false};
    std::mutex mutex_;
    Bytes bytes_;
    std::vector<Clock::time_point> times_;
    std::thread reader_;
};

class EndToEnd : public ::testing::Test {
protected:
    std::string Image(size_t size) {
        image_ = CountingImage(size);
        std::string path = dir_ / "fw image.bin";
        WriteFile(path, image_);
        return path;
    }

    TTempDir dir_{"fwd-e2e"};
    Bytes image_;
};

TEST_F(EndToEnd, DownloadsExactlyAndIgnoresHangUpOfTheSession) {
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

TEST_F(EndToEnd, FailuresSayWhyAndExitOne) {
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
         "fwdownload: Cannot open file " + (dir_ / "missing.bin") + ".\n", 5},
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

TEST_F(EndToEnd, SignalsStopPromptlyAndSendNothingMore) {
    struct Case {
        int signal, status;
        bool stalled; // stop while a write waits on a printer that sent XOFF
    } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, true}};
    for (const Case &c : cases) {
        TLine line;
        TProcess run({FWDOWNLOAD, Image(20 * 5120)}, DownloadEnv(line.Path()));
        ASSERT_TRUE(line.WaitFor(5, 5));
        if (c.stalled) {
            // Stop the transfer with XOFF once its first piece of a block is on the line: the
            // image is larger than what the line buffers, so the program's write waits.
            line.Hold(true);
            const size_t firstPiece = 5 + wire::kHeaderSize + 512;
            for (auto end = Clock::now() + std::chrono::seconds(20);
                 line.Received().size() + line.Queued() < firstPiece && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            line.Pty().Xoff();
            line.Hold(false);
            ASSERT_TRUE(line.WaitFor(firstPiece)) << "the transfer had started";
        }
        auto start = Clock::now();
        run.Signal(c.signal);
        EXPECT_EQ(run.Wait(5), c.status) << run.Err();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
        EXPECT_NE(run.Err().find("interrupted by"), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
        // All it sent is on this side; nothing the line held comes once it may flow again.
        const size_t sent = line.Drained();
        EXPECT_LT(sent, 5u + wire::kHeaderSize + 20 * 5120) << "the transfer had not ended";
        line.Pty().Xon();
        EXPECT_EQ(line.SentAfter(sent).size(), 0u) << "nothing after the signal";
    }
}

} // namespace
