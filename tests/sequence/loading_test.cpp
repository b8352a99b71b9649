// Loading the image: one load, whole, before the transfer, yet an interruption
// is noticed within a tenth of a second whatever the size and however slowly
// the source gives its bytes; a file whose size reads 0 is loaded to its end; a
// pipe is read to its end or refused at the limit; what cannot be read says so.
#include "../support/quick_run.h"

#include <Classes.hpp>
#include <SysUtils.hpp>
#include <platform/interrupt.h>

#include <atomic>
#include <fstream>

namespace {

constexpr __int64 kLimit = 32767LL * 5120 + 5119;

class Loading : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetInterrupt(); }
    void TearDown() override { Platform::ResetInterrupt(); }

    // Loads `path` while another thread interrupts `after` into it; the time
    // from the interruption to the load's end, or -1 if the load ended without
    // being aborted.
    double SecondsToAbort(const std::string &path, std::chrono::milliseconds after) {
        Clock::time_point interrupted;
        std::thread interrupter([&] {
            std::this_thread::sleep_for(after);
            interrupted = Clock::now();
            Platform::Interrupt(SIGINT);
        });
        bool aborted = false;
        TMemoryStream image;
        try {
            image.LoadFromFile(path, kLimit);
        } catch (EAbort &) {
            aborted = true;
        }
        auto ended = Clock::now();
        interrupter.join();
        return aborted ? std::chrono::duration<double>(ended - interrupted).count() : -1;
    }

    TTempDir dir_{"fwd-load"};
};

// The largest image the header describes, as a sparse file: read whole, it
// takes far longer than the few milliseconds before the interruption.
TEST_F(Loading, TheLargestImageIsAbortedWithinATenthOfASecond) {
    std::string path = dir_ / "largest.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kLimit), 0);
    close(fd);
    double seconds = SecondsToAbort(path, 2ms);
    ASSERT_GE(seconds, 0) << "the whole image loaded: the interruption was not noticed";
    EXPECT_LT(seconds, 0.2); // one read of a chunk, with room for a loaded machine
}

// A FIFO fed a little at a time, for longer than the test waits: a read that
// waits for the next bytes must give way to the interruption.
TEST_F(Loading, ASlowSourceIsAbortedWithinATenthOfASecond) {
    std::string path = dir_ / "slow.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char chunk[512] = {};
        for (auto end = Clock::now() + 5s; !stop && Clock::now() < end;) {
            (void)!write(fd, chunk, sizeof chunk);
            std::this_thread::sleep_for(20ms);
        }
        close(fd);
    });
    double seconds = SecondsToAbort(path, 200ms);
    stop = true;
    feeder.join();
    ASSERT_GE(seconds, 0) << "the load ran to the source's end: the interruption was not noticed";
    EXPECT_LT(seconds, 0.2); // one read of a chunk, with room for a loaded machine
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
