// The POSIX side of the platform: the memory stream on files, pipes and
// devices, the device map and the terminal front-end on descriptors.
#include <vcl.h>

#include <platform/console.h>
#include <platform/devmap.h>
#include <platform/frontend.h>
#include <platform/interrupt.h>
#include <platform/terminal.h>

#include "../../app/Unit1.h"
#include "../support/pty.h"
#include "../support/recording_frontend.h"
#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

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
    // The file holds exactly 10 bytes, so the limit is inclusive: a limit of 10 loads it and a
    // limit of 9 refuses it, and the refused load leaves the stream empty (Size 0), not partly
    // filled.
    EXPECT_FALSE(s.LoadFromFile(path, 9));
    EXPECT_EQ(__int64(s.Size), 0);

    // A pipe has no size: it is read to its end, or refused at the limit.
    std::string fifo = (dir_ / "pipe").string();
    // mkfifo fails if the name already exists; the fixture's fresh folder keeps the name free.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while LoadFromFile reads. Thirty chunks of 100000 bytes make 3000000, exactly the
    // limit, so the load is accepted.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        std::string chunk(100000, 'x');
        for (int i = 0; i < 30; ++i)
            out << chunk;
    });
    ASSERT_TRUE(s.LoadFromFile(fifo, 3000000));
    // LoadFromFile has already read up to the pipe's end, which comes when the writer's stream
    // closes, so the thread has finished its work by this point.
    writer.join();
    EXPECT_EQ(__int64(s.Size), 3000000);
    EXPECT_FALSE(s.LoadFromFile("/dev/zero", 1 << 20)) << "an endless source stops at the limit";
}

// A missing file, a folder and the empty path must each throw "Cannot open file " followed by the
// path. ADD_FAILURE marks any path that loaded without throwing.
TEST_F(MemoryStream, UnreadableSourcesCannotBeOpened) {
    TMemoryStream s;
    for (std::string bad : {(dir_ / "missing").string(), dir_.string(), std::string()}) {
        try {
            s.LoadFromFile(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message, "Cannot open file " + bad);
        }
    }
}

TEST(DeviceMap, DosNamesMapToDevicesAndOverrides) {
    unsetenv("DOSDEV_LPT1");
    unsetenv("DOSDEV_COM12");
    struct Case {
        const char *name, *path, *dos;
    } cases[] = {
        {"LPT1", "/dev/lp0", "LPT1"},
        {"lpt2:", "/dev/lp1", "LPT2"},
        {"\\\\.\\COM3", "/dev/ttyS2", "COM3"},
        {"com12", "/dev/ttyS11", "COM12"},
        {"COM-1", "COM-1", ""},
        {"LPT0", "LPT0", ""},
        {"COM1x", "COM1x", ""},
        {"/dev/usb/lp0", "/dev/usb/lp0", ""},
    };
    for (const Case &c : cases) {
        Platform::TDevicePath d = Platform::ResolveDevice(c.name);
        EXPECT_EQ(d.Path, c.path) << c.name;
        EXPECT_EQ(d.DosName, c.dos) << c.name;
    }
    // The override is found whatever the case of the name, and it takes the place of /dev/lp0.
    setenv("DOSDEV_LPT1", "/dev/usb/lp0", 1);
    EXPECT_EQ(Platform::ResolveDevice("Lpt1").Path, "/dev/usb/lp0");
    setenv("DOSDEV_LPT1", "", 1);
    EXPECT_EQ(Platform::ResolveDevice("LPT1").Path, "") << "an empty mapping opens nothing";
    // Unset so the value does not leak into later tests in the same process.
    unsetenv("DOSDEV_LPT1");
}

// The terminal front-end, with its stderr a file (a log) or a terminal.
TEST(TerminalFrontEnd, LogsGetPlainLinesTerminalsOneLineRedrawn) {
    Platform::SetFrontEnd(std::make_unique<TRecordingFrontEnd>()); // the gauge's own redraws
    // Runs one session with stdout on a pipe and stderr on err, and returns what reached stdout.
    auto run = [](int err) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        auto screen = Platform::CreateTerminalFrontEnd(Platform::OpenConsole(out[1], err));
        TForm form(nullptr);
        form.ReadDescription(
            "object F: TForm\n  Caption = 'Download'\n  object G: TCGauge\n  end\nend");
        auto *gauge = dynamic_cast<TCGauge *>(form.FindComponent("G"));
        form.Visible = true;
        gauge->MaxValue = 1000;
        screen->ShowForm(form);
        // GaugeChanged is called 100 times, once per 10 of 1000, yet the log expected below holds
        // only one line per 10 percent, from 0 to 100.
        for (int p = 1; p <= 1000; ++p) {
            gauge->Progress = p;
            if (p % 10 == 0)
                screen->GaugeChanged(*gauge);
        }
        screen->ShowMessage("Checksum: 1A2B", "t");
        // Control characters shown, not obeyed; a cause on a line of its own.
        screen->ShowError("Cannot open file a\x01"
                          "b\x1b[2J.\nthe cause",
                          "fwdownload");
        // Closing the write end lets read see end of file. One read of 256 bytes covers the single
        // message line, and a failed read yields an empty string.
        close(out[1]);
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        close(out[0]);
        return std::string(buf, n > 0 ? size_t(n) : 0);
    };

    // A temporary file as stderr is not a terminal, so the front end writes plain lines.
    FILE *log = tmpfile();
    EXPECT_EQ(run(fileno(log)), "Checksum: 1A2B\n");
    std::string text(4096, '\0');
    // pread starts at offset 0 because the file position is at the end after the run's writes; the
    // string is then cut to the bytes read.
    text.resize(pread(fileno(log), text.data(), text.size(), 0));
    fclose(log);
    std::string expected = "Download\n";
    for (int p = 0; p <= 100; p += 10)
        expected += "progress: " + std::to_string(p) + "%\n";
    // Control bytes appear as \x escapes in upper-case hex, and the newline in the message starts
    // a second line with the program's prefix.
    expected += "fwdownload: Cannot open file a\\x01b\\x1B[2J.\nfwdownload: the cause\n";
    EXPECT_EQ(text, expected);

    TPty pty;
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    setenv("TERM", "xterm", 1);
    run(slave);
    auto bytes = pty.Read(1 << 20, 200);
    std::string shown(bytes.begin(), bytes.end());
    close(slave);
    // On a terminal the gauge redraws a single line: a carriage return, erase to end of line, then
    // a 40-cell bar, and no "progress:" lines appear.
    EXPECT_NE(shown.find("\r\x1b[K[########################################] 100%"),
              std::string::npos);
    EXPECT_EQ(shown.find("progress:"), std::string::npos);
    EXPECT_NE(shown.find("fwdownload: Cannot open file"), std::string::npos);
    // Resets the global front end so later tests do not use the recording one.
    Platform::SetFrontEnd(nullptr);
}

} // namespace
