// TCom over the real platform layer: pseudo-terminals (cooked, to prove the
// output is byte-exact), FIFOs and capture files; the layer's own write
// time-outs on stalled devices. Writes that wait do so on a clock the tests
// move (moved_write_clock.h), never on real time.
#include <TCom.h>

#include <SysUtils.hpp>

#include <platform/interrupt.h>
#include <platform/process.h>

#include "../support/image.h"
#include "../support/pty.h"
#include "../support/temp_dir.h"
#include "moved_write_clock.h"
#include "pty_printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>
#include <thread>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

namespace {

std::string Message(const std::function<void()> &f) {
    try {
        f();
    } catch (const Exception &e) {
        return e.Message;
    }
    return "(no exception)";
}

// What TCom's writes say to a printer that takes nothing, with `queued` bytes
// still ahead of them in the port: each times out exactly when TCom's
// time-outs (100 ms a byte + 200 ms) say for those bytes and its own, and the
// port stays open.
void ExpectTComWritesTimeOut(TCom &com, std::size_t queued = 0) {
    struct Case {
        const char *what;
        std::function<void()> write;
        std::size_t size;
    } cases[] = {
        {"a byte", [&] { com.WriteByte('a'); }, 1},
        {"a command", [&] { com.Write("0123456", 7); }, 7},
    };
    for (const Case &c : cases) {
        std::string message;
        TClockedCall write([&] { message = Message(c.write); });
        const auto deadline = std::chrono::milliseconds(100 * (queued + c.size) + 200);
        EXPECT_TRUE(TimesOutAt(write, deadline)) << c.what;
        write.Join();
        EXPECT_EQ(message, "Printer not ready.") << c.what;
    }
}

class Port : public ::testing::Test {
protected:
    void SetUp() override { Platform::ResetInterrupt(); }
    void TearDown() override {
        for (const char *name : {"DOSDEV_LPT1", "DOSDEV_LPT2", "DOSDEV_COM1", "DOSDEV_COM3"})
            unsetenv(name);
        Platform::ResetInterrupt();
        // Each test is a download of its own: its claims on the devices end
        // with it, as the program's end with its task.
        Platform::EndOfTask();
    }
    std::string Capture(const char *name) {
        std::string path = (dir_ / name).string();
        WriteFile(path, {});
        return path;
    }
    TTempDir temp_{"fwd-port"};
    const fs::path dir_ = temp_.Path();
};

TEST_F(Port, IndexNamesTheDevice) {
    struct Case {
        int index;
        const char *name;
    } cases[] = {{0, "LPT1"}, {5, "LPT2"}, {1, "COM1"}, {3, "COM3"}};
    for (const Case &c : cases)
        setenv(("DOSDEV_" + std::string(c.name)).c_str(), Capture(c.name).c_str(), 1);
    for (const Case &c : cases) {
        TCom com;
        com.OpenPort(c.index);
        com.WriteByte(static_cast<unsigned char>('0' + c.index));
        com.Close();
    }
    for (const Case &c : cases)
        EXPECT_EQ(ReadFile((dir_ / c.name).string()),
                  Bytes{static_cast<unsigned char>('0' + c.index)})
            << c.name;

    fs::current_path(dir_); // no file named COM-1 here
    EXPECT_EQ(Message([] { TCom().OpenPort(-1); }), "Open COM-1 fault");
}

TEST_F(Port, MissingDeviceLeavesTheChannelClosed) {
    struct Case {
        const char *mapping; // nullptr: unset
        const char *name;
    } cases[] = {{"/nonexistent/lp0", "LPT1"}, {"", "LPT1"}, {nullptr, "COM3"}};
    setenv("DOSDEV_COM3", "/nonexistent/ttyS2", 1);
    for (const Case &c : cases) {
        if (c.mapping)
            setenv("DOSDEV_LPT1", c.mapping, 1);
        TCom com;
        EXPECT_EQ(Message([&] { com.Open(c.name); }), std::string("Open ") + c.name + " fault");
        com.Close();
        com.Close();
        EXPECT_EQ(Message([&] { com.WriteByte(1); }), "Time Out.  Printer not ready.");
        EXPECT_EQ(Message([&] { com.Write("x", 1); }), "Time Out.   Printer not ready.");
    }
}

TEST_F(Port, CapturesBothConnectionsInOrder) {
    setenv("DOSDEV_LPT1", Capture("capture.bin").c_str(), 1);
    TCom com;
    com.OpenPort(0);
    com.Write("ab", 2);
    com.Open("lpt1:"); // reopening releases the first handle
    com.WriteByte('c');
    com.Close();
    EXPECT_EQ(ReadFile((dir_ / "capture.bin").string()), (Bytes{'a', 'b', 'c'}));

    // What the file held before is kept: the run's bytes follow it.
    WriteFile((dir_ / "capture.bin").string(), {'x'});
    com.OpenPort(0);
    com.Write("ab", 2);
    com.Close();
    EXPECT_EQ(ReadFile((dir_ / "capture.bin").string()), (Bytes{'x', 'a', 'b'}));
}

// The layer writes a file as Windows does: from its start with write access,
// only at its end with append access (what the rules ask for a capture file).
TEST_F(Port, AFileIsWrittenOverOrAppendedToAsTheAccessAsks) {
    struct Case {
        const char *what;
        DWORD access;
        Bytes expected;
    } cases[] = {
        {"write access", GENERIC_WRITE, {'n', 'e', 'd'}},
        {"append access", FILE_APPEND_DATA | SYNCHRONIZE, {'o', 'l', 'd', 'n', 'e'}},
        {"read and append access", GENERIC_READ | FILE_APPEND_DATA, {'o', 'l', 'd', 'n', 'e'}},
    };
    for (const Case &c : cases) {
        const std::string path = (dir_ / "file.bin").string();
        WriteFile(path, {'o', 'l', 'd'});
        HANDLE file = ::CreateFileA(path.c_str(), c.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.what;
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(file, "ne", 2, &written, nullptr)) << c.what;
        EXPECT_TRUE(::CloseHandle(file));
        EXPECT_EQ(ReadFile(path), c.expected) << c.what;
    }
}

// A FIFO whose reader has gone fails the write as Windows fails a broken
// pipe; no signal is raised and the process's SIGPIPE is left as it was.
TEST_F(Port, AReaderThatGoesAwayFailsTheWriteAndRaisesNoSignal) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct sigaction before = {}, asDefault = {}, after = {};
    asDefault.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &asDefault, &before), 0);
    HANDLE port = ::CreateFileA(fifo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    close(reader);
    DWORD written = 0;
    EXPECT_FALSE(::WriteFile(port, "x", 1, &written, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    ::CloseHandle(port);
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ASSERT_EQ(sigaction(SIGPIPE, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "opening the port changed the process's SIGPIPE";
}

TEST_F(Port, CookedPtyReceivesEveryByteUnchanged) {
    TPty pty;
    termios before = {};
    int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    tcgetattr(slave, &before);
    ASSERT_TRUE(before.c_oflag & ONLCR) << "the kernel's default should be cooked";
    // A line setting that must survive untouched.
    termios slow = before;
    cfsetospeed(&slow, B9600);
    slow.c_iflag |= IXON;
    tcsetattr(slave, TCSANOW, &slow);

    setenv("DOSDEV_COM1", pty.slave.c_str(), 1);
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i);
    {
        TCom com;
        com.OpenPort(1);
        termios during = {};
        tcgetattr(slave, &during);
        EXPECT_EQ(cfgetospeed(&during), B9600);
        EXPECT_EQ(during.c_cflag, slow.c_cflag);
        EXPECT_TRUE(during.c_iflag & IXON);
        com.Write(all.data(), 256);
        for (unsigned char c : Bytes{0x0A, 0x0D, 0x7F, 0x04})
            com.WriteByte(c);
        Bytes expected = all;
        expected.insert(expected.end(), {0x0A, 0x0D, 0x7F, 0x04});
        EXPECT_EQ(pty.Read(260), expected);
    }
    termios after = {};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_oflag, slow.c_oflag) << "settings are restored on close";
    EXPECT_EQ(after.c_lflag, slow.c_lflag);
    close(slave);
}

TEST_F(Port, SecondOpenerIsRefusedUntilTheFirstCloses) {
    TPtyPrinter printer;
    TPty &pty = printer.pty;
    TCom first, second;
    first.OpenPort(0);
    EXPECT_EQ(Message([&] { second.OpenPort(0); }), "Open LPT1 fault");
    first.Close();
    second.OpenPort(0);
    second.WriteByte('x');
    EXPECT_EQ(pty.Read(1), Bytes{'x'});
}

TEST_F(Port, StalledLineTimesOutAndLeavesThePortOpen) {
    TPtyPrinter printer;
    TPty &pty = printer.pty;
    TCom com;
    com.OpenPort(0);
    ASSERT_TRUE(printer.Stop());
    ExpectTComWritesTimeOut(com);

    pty.Xon(); // the printer goes on: the port is still usable
    com.WriteByte('b');
    com.Close();
    EXPECT_EQ(pty.Read(1), Bytes{'b'});
}

TEST_F(Port, CloseWaitsForAPrinterThatSaidStop) {
    TPtyPrinter printer;
    TPty &pty = printer.pty;
    TCom com;
    com.OpenPort(0);
    com.WriteByte('a');
    ASSERT_TRUE(printer.Stop()); // after the last byte was taken, before the close
    std::string message;
    {
        // A pty keeps no count: one byte is still to go while it takes nothing.
        TClockedCall close([&] { message = Message([&] { com.Close(); }); });
        EXPECT_TRUE(TimesOutAt(close, 300ms));
    }
    EXPECT_EQ(message, "Time Out.   Printer not ready.");
    com.Close(); // released all the same

    pty.Xon();
    com.OpenPort(0);
    com.WriteByte('b');
    ASSERT_TRUE(printer.Stop());
    TClockedCall close([&] { com.Close(); });
    ASSERT_TRUE(close.Waits());
    pty.Xon(); // the printer goes on within the time-out: a clean close
    pollfd line = {printer.keep, POLLOUT, 0};
    ASSERT_EQ(poll(&line, 1, 2000), 1) << "the line heard the XON";
    close.Move(1ms); // the close looks at the line again
    close.Join();
}

TEST_F(Port, FullFifoTimesOutThenAHangUpClosesThePort) {
    std::string fifo = (dir_ / "printer").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    setenv("DOSDEV_LPT1", fifo.c_str(), 1);
    TCom com;
    com.OpenPort(0);
    // The printer has stopped reading and its buffer is full.
    int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    char junk[4096] = {};
    std::size_t queued = 0;
    for (ssize_t n = 0;
         (n = write(filler, junk, sizeof junk)) > 0 || (n = write(filler, junk, 1)) > 0;)
        queued += std::size_t(n);
    close(filler);
    ExpectTComWritesTimeOut(com, queued);

    close(reader); // the printer hangs up
    std::string message;
    TClockedCall write([&] { message = Message([&] { com.Write(junk, 512); }); });
    EXPECT_FALSE(write.Waits()) << "a hang-up is an error at once, not a time-out";
    write.Join();
    EXPECT_EQ(message, "Time Out.   Printer not ready.");
    // The failing write closed the port: the lock is gone and a new opener succeeds.
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    TCom again;
    again.OpenPort(0);
    again.WriteByte('z');
    char got = 0;
    EXPECT_EQ(read(reader, &got, 1), 1);
    EXPECT_EQ(got, 'z');
    close(reader);
    EXPECT_EQ(Message([&] { again.WriteByte('z'); }), "Time Out.  Printer not ready.");
}

TEST_F(Port, InterruptEndsAStalledWriteAtOnce) {
    TPtyPrinter printer;
    TCom com;
    com.OpenPort(0);
    ASSERT_TRUE(printer.Stop());
    Bytes piece(512, 1);
    std::string message;
    TClockedCall write([&] { message = Message([&] { com.Write(piece.data(), 512); }); });
    ASSERT_TRUE(write.Waits());
    // The clock stands still: only the interruption can end a write that would wait 51.4 s.
    write.Interrupt(SIGINT);
    EXPECT_FALSE(write.Waits());
    write.Join();
    EXPECT_EQ(message, "Time Out.   Printer not ready.");
    EXPECT_EQ(Message([] { TCom().OpenPort(0); }), "Open LPT1 fault") << "nothing more is opened";
}

// What a printer that has stopped taking data does for the layer's own writes.
class TStalledPrinter {
public:
    virtual ~TStalledPrinter() = default;
    virtual std::string Path() const = 0;
    // Stops taking data, once the port is open.
    virtual bool Stall() = 0;
    // Takes data again.
    virtual void Resume() = 0;
    // The next `count` bytes the writes brought to the printer.
    virtual Bytes Receive(size_t count) = 0;
    // The bytes queued for it in the port before the writes, as the system counts them.
    virtual size_t Queued() const = 0;
    // Takes `count` of those, and no more.
    virtual bool Take(size_t count) = 0;
};

// `count` bytes from `fd`, or fewer when no more come within 2 s.
Bytes ReadFrom(int fd, size_t count) {
    Bytes got;
    unsigned char buffer[4096];
    while (got.size() < count) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// A FIFO whose reader stopped reading with the buffer full but for a page:
// a large write is taken in part.
class TStalledFifo : public TStalledPrinter {
public:
    explicit TStalledFifo(const fs::path &dir) : path_((dir / "printer").string()) {
        if (mkfifo(path_.c_str(), 0600) == 0)
            reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TStalledFifo() override { close(reader_); }
    std::string Path() const override { return path_; }
    bool Stall() override {
        int filler = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const Bytes page(4096, 0); // a pipe's page, written whole or not at all
        while (write(filler, page.data(), page.size()) > 0)
            held_ += page.size();
        close(filler);
        held_ -= page.size();
        return ReadFrom(reader_, page.size()).size() == page.size() && held_ > 0;
    }
    void Resume() override {}
    Bytes Receive(size_t count) override {
        Bytes got = ReadFrom(reader_, held_ + count);
        got.erase(got.begin(), got.begin() + std::ptrdiff_t(std::min(got.size(), held_)));
        held_ = 0;
        return got;
    }
    size_t Queued() const override { return held_; }
    bool Take(size_t count) override {
        if (ReadFrom(reader_, count).size() != count)
            return false;
        held_ -= count;
        return true;
    }

private:
    std::string path_;
    int reader_ = -1;
    size_t held_ = 0; // the filler's bytes, still in the FIFO
};

// A pty held by XOFF: nothing is taken.
class TStalledPty : public TStalledPrinter {
public:
    std::string Path() const override { return printer_.pty.slave; }
    bool Stall() override { return printer_.Stop(); }
    void Resume() override { printer_.pty.Xon(); }
    Bytes Receive(size_t count) override { return printer_.pty.Read(count); }
    size_t Queued() const override { return 0; } // a pty keeps no count
    bool Take(size_t) override { return false; }

private:
    TPtyPrinter printer_;
};

struct TStalledCase {
    const char *name;
    std::function<std::unique_ptr<TStalledPrinter>(const fs::path &dir)> make;
    bool takesPart; // of a write larger than a page
};

const TStalledCase kStalled[] = {
    {"a FIFO nobody reads", [](const fs::path &dir) { return std::make_unique<TStalledFifo>(dir); },
     true},
    {"a pty held by XOFF", [](const fs::path &) { return std::make_unique<TStalledPty>(); }, false},
};

// The layer's own WriteFile and its write time-outs: 10 ms a byte + 500 ms for
// every byte that must reach the printer first (what the port holds ahead,
// and the write's own), so 100.5 s for the 10000 bytes alone and minutes more
// behind a full FIFO, none of it waited for real.
class Win32Write : public Port {
protected:
    HANDLE Open(const TStalledPrinter &printer) {
        HANDLE port = CreateFileA(printer.Path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        COMMTIMEOUTS timeouts = {0, 0, 0, 10, 500};
        if (port != INVALID_HANDLE_VALUE)
            SetCommTimeouts(port, &timeouts);
        return port;
    }
    // How long the write may wait for a printer that takes nothing.
    static std::chrono::milliseconds Deadline(const TStalledPrinter &printer, size_t bytes) {
        return std::chrono::milliseconds(10 * (printer.Queued() + bytes) + 500);
    }
    const Bytes piece_ = Bytes(10000, 'p');
};

// Once the clock passes the deadline: TRUE (a time-out is no failure),
// ERROR_TIMEOUT, and the count of what the device took, which is what reaches
// the printer and nothing more.
TEST_F(Win32Write, AStalledWriteTimesOutAtItsDeadlineAndCountsWhatTheDeviceTook) {
    for (const TStalledCase &c : kStalled) {
        auto printer = c.make(dir_);
        HANDLE port = Open(*printer);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << c.name;
        ASSERT_TRUE(printer->Stall()) << c.name;
        BOOL ok = FALSE;
        DWORD written = 0, error = 0;
        {
            TClockedCall write([&] {
                ok = WriteFile(port, piece_.data(), DWORD(piece_.size()), &written, nullptr);
                error = GetLastError();
            });
            EXPECT_TRUE(TimesOutAt(write, Deadline(*printer, piece_.size()))) << c.name;
        }
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(error, DWORD(ERROR_TIMEOUT)) << c.name;
        EXPECT_LT(written, piece_.size()) << c.name;
        EXPECT_EQ(written > 0, c.takesPart) << c.name << ": " << written << " bytes taken";

        // The printer goes on: the next write's byte follows what was counted.
        printer->Resume();
        BOOL marked = FALSE;
        TClockedCall mark([&] {
            DWORD one = 0;
            marked = WriteFile(port, "z", 1, &one, nullptr) && one == 1;
        });
        Bytes expected(written, 'p');
        expected.push_back('z');
        EXPECT_EQ(printer->Receive(expected.size()), expected) << c.name;
        mark.Join();
        EXPECT_TRUE(marked) << c.name;
        CloseHandle(port);
    }
}

// A device that goes on 1 ms short of the deadline takes the whole write.
TEST_F(Win32Write, AStalledWriteCompletesWhenTheDeviceGoesOnBeforeItsDeadline) {
    for (const TStalledCase &c : kStalled) {
        auto printer = c.make(dir_);
        HANDLE port = Open(*printer);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << c.name;
        ASSERT_TRUE(printer->Stall()) << c.name;
        BOOL ok = FALSE;
        DWORD written = 0, error = 0;
        TClockedCall write([&] {
            ok = WriteFile(port, piece_.data(), DWORD(piece_.size()), &written, nullptr);
            error = GetLastError();
        });
        ASSERT_TRUE(write.Waits()) << c.name;
        write.Move(Deadline(*printer, piece_.size()) - 1ms);
        ASSERT_TRUE(write.Waits()) << c.name;
        printer->Resume();
        EXPECT_EQ(printer->Receive(piece_.size()), piece_) << c.name;
        write.Join();
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(written, piece_.size()) << c.name;
        EXPECT_EQ(error, DWORD(ERROR_SUCCESS)) << c.name;
        CloseHandle(port);
    }
}

// A printer that takes some of what is queued starts the wait again, with the
// time of all that is still to go: a print server that acknowledges in bursts
// slower than a byte's time never fails a write while it keeps taking data.
TEST_F(Win32Write, WhatTheDeviceTakesStartsTheWaitAgain) {
    TStalledFifo printer(dir_);
    HANDLE port = Open(printer);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(printer.Stall());
    const Bytes piece(4096 + 1, 'p'); // a page is taken, a byte waits behind all the FIFO holds
    BOOL ok = FALSE;
    DWORD written = 0, error = 0;
    {
        TClockedCall write([&] {
            ok = WriteFile(port, piece.data(), DWORD(piece.size()), &written, nullptr);
            error = GetLastError();
        });
        ASSERT_TRUE(write.Waits());
        write.Move(Deadline(printer, piece.size()) - 1ms);
        ASSERT_TRUE(write.Waits());
        ASSERT_TRUE(printer.Take(100)); // less than a page: the write still cannot go on
        write.Move(1ms);
        EXPECT_TRUE(TimesOutAt(write, Deadline(printer, piece.size())));
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(written, 4096u);
    CloseHandle(port);
}

} // namespace
