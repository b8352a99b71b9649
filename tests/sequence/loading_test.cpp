// Loading the image: one load, whole, before the transfer, yet an interruption
// ends it whatever the size and however slowly the source gives its bytes (how
// quickly is measured by bench/run); a file whose size reads 0 is loaded to its
// end; a pipe is read to its end or refused at the limit; what cannot be read
// says so.
#include "../support/quick_run.h"

#include <Classes.hpp>
#include <SysUtils.hpp>
#include <platform/interrupt.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

constexpr __int64 kLimit = 32767LL * 5120 + 5119;

class Loading : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetInterrupt(); }
    void TearDown() override { Platform::ResetInterrupt(); }

    // Loads the FIFO at `path` while a feeder writes `total` bytes into it, a
    // chunk at a time, and interrupts the load once the load has taken
    // `before` of them (the FIFO is empty again); after that the feeder writes
    // only while the load goes on, or, when `hold`, writes nothing more and
    // keeps the FIFO open for as long as the load goes on. Whether the load
    // was aborted; how quickly is bench/run's to say.
    bool AbortedByAnInterruption(const std::string &path, std::size_t total, std::size_t before,
                                 bool hold) {
        std::atomic<bool> loading{true};
        std::thread feeder([&] {
            // The load ends by closing the FIFO: a write then fails (EPIPE)
            // rather than stopping the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            std::vector<char> chunk(4096, 'x');
            std::size_t written = 0;
            bool interrupted = false;
            for (;;) {
                if (!interrupted && written >= before) {
                    int queued = 0;
                    while (loading && ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
                        std::this_thread::yield(); // until the load has taken them
                    Platform::Interrupt(SIGINT);
                    interrupted = true;
                    if (hold)
                        break;
                }
                if (!loading || written >= total)
                    break;
                ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), total - written));
                if (n <= 0)
                    break;
                written += size_t(n);
            }
            // Held open while the load waits for more. That the load does not
            // wait on regardless can only be watched for a while: 20 s, far
            // beyond a loaded machine's delays, then the source ends.
            for (auto end = Clock::now() + 20s; hold && loading && Clock::now() < end;)
                std::this_thread::sleep_for(1ms);
            close(fd);
        });
        bool aborted = false;
        TMemoryStream image;
        try {
            image.LoadFromFile(path, kLimit);
        } catch (EAbort &) {
            aborted = true;
        }
        loading = false;
        feeder.join();
        return aborted;
    }

    TTempDir dir_{"fwd-load"};
};

// The largest image the header describes, given as fast as it is read: an
// interruption after the first megabyte ends the load before its end.
TEST_F(Loading, TheLargestImageIsAbortedBeforeItsEnd) {
    std::string path = dir_ / "largest.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(AbortedByAnInterruption(path, std::size_t(kLimit), 1 << 20, false))
        << "the whole image loaded: the interruption was not noticed";
}

// A source that gives a chunk, then nothing more for as long as it is read:
// a read that waits for the next bytes must give way to the interruption.
TEST_F(Loading, ASlowSourceIsAbortedWhileTheLoadWaits) {
    std::string path = dir_ / "slow.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(AbortedByAnInterruption(path, 512, 512, true))
        << "the load ran to the source's end: the interruption was not noticed";
}

TEST_F(Loading, AFileWhoseSizeReadsZeroIsLoadedToItsEnd) {
    struct stat st = {};
    ASSERT_EQ(stat("/proc/self/cmdline", &st), 0);
    ASSERT_EQ(st.st_size, 0) << "this kernel reports a size: the case cannot be shown";
    TMemoryStream image;
    ASSERT_TRUE(image.LoadFromFile("/proc/self/cmdline", kLimit));
    void *memory = image.Memory;
    std::string text(static_cast<const char *>(memory), size_t(image.Size));
    EXPECT_NE(text.find("loading_test"), std::string::npos) << text;
}

class MemoryStream : public ::testing::Test {
protected:
    TTempDir temp_{"fwd-mem"};
    const fs::path dir_ = temp_.Path();
};

TEST_F(MemoryStream, LoadsFilesAndPipesWholeUpToTheLimit) {
    std::string path = (dir_ / "image").string();
    std::ofstream(path) << "0123456789";
    TMemoryStream s;
    ASSERT_TRUE(s.LoadFromFile(path, 10));
    EXPECT_EQ(__int64(s.Size), 10);
    EXPECT_EQ(std::string(static_cast<char *>(static_cast<void *>(s.Memory)), 10), "0123456789");
    EXPECT_FALSE(s.LoadFromFile(path, 9));
    EXPECT_EQ(__int64(s.Size), 0);

    // A pipe has no size: it is read to its end, or refused at the limit.
    std::string fifo = (dir_ / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        std::string chunk(100000, 'x');
        for (int i = 0; i < 30; ++i)
            out << chunk;
    });
    ASSERT_TRUE(s.LoadFromFile(fifo, 3000000));
    writer.join();
    EXPECT_EQ(__int64(s.Size), 3000000);
    EXPECT_FALSE(s.LoadFromFile("/dev/zero", 1 << 20)) << "an endless source stops at the limit";
}

// The check before the prelude says what the loading would, and why.
TEST_F(MemoryStream, UnreadableSourcesCannotBeOpened) {
    TMemoryStream s;
    const std::string missing = dir_ / "missing", folder = dir_.string();
    struct Case {
        std::string path, cause;
    } cases[] = {
        {missing, missing + " does not exist"}, {folder, folder + " is a directory"}, {"", ""}};
    for (const Case &c : cases) {
        for (bool check : {true, false}) {
            try {
                if (check)
                    s.CheckCanLoad(c.path);
                else
                    s.LoadFromFile(c.path);
                ADD_FAILURE() << c.path;
            } catch (const Exception &e) {
                EXPECT_EQ(e.Message, "Cannot open file " + c.path);
                EXPECT_EQ(e.Cause, c.cause);
            }
        }
    }
}

} // namespace
