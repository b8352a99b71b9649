// The close of a port on a print server (DOSDEV_LPT1=socket://...) that has reset the
// connection: it fails at once, at the first count of the queue, with the reset as its cause,
// instead of waiting out the drain's time-outs. The server is a loopback socket of the test's
// own that reads what it is told to, then resets (SO_LINGER 0).
#include <TCom.h>

#include <SysUtils.hpp>

#include <port/rules.h>
#include <port/trace.h>

#include <platform/interrupt.h>
#include <platform/process.h>

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A print server on 127.0.0.1 for one connection. Its receive buffer is small, so that what it
// does not read soon stays unacknowledged in the sender's queue. The kernel completes the
// connection before Accept, so the test can open the port, write, then play the server.
class TResettingServer {
public:
    TResettingServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 2048;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~TResettingServer() {
        if (connection_ >= 0)
            close(connection_);
        close(listener_);
    }
    TResettingServer(const TResettingServer &) = delete;
    TResettingServer &operator=(const TResettingServer &) = delete;

    const std::string &Address() const { return address_; }
    std::string Url() const { return "socket://" + address_; }

    // Takes the connection, reads `bytes` of it (all there already: they are waited for, not
    // timed), then resets it. When this returns, the reset has reached the sender's kernel:
    // loopback delivers it within the close.
    void ReadThenReset(std::size_t bytes) {
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(connection_, 0);
        std::vector<char> buffer(bytes);
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = read(connection_, buffer.data() + got, bytes - got);
            ASSERT_GT(n, 0) << "the connection ended before " << bytes << " bytes";
            got += static_cast<std::size_t>(n);
        }
        const linger reset = {1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection_);
        connection_ = -1;
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    std::string address_;
};

std::vector<std::string> Lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of the trace's calls, without their time and duration.
std::vector<std::string> Calls(const std::vector<std::string> &lines) {
    std::vector<std::string> calls;
    for (std::string line : lines) {
        if (line.rfind("# ", 0) == 0)
            continue;
        line.erase(0, line.find(' ') + 1);
        if (line.size() > 4 && line.compare(line.size() - 4, 4, " us)") == 0)
            line.erase(line.rfind(" ("));
        calls.push_back(line);
    }
    return calls;
}

class NetworkClose : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetInterrupt();
        setenv("DOSDEV_LPT1", server_.Url().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DOSDEV_LPT1");
        unsetenv("FWDOWNLOAD_TRACE");
        Platform::EndOfTask();
    }
    std::string Cause() const {
        return "LPT1 (" + server_.Url() + "): the print server reset the connection";
    }
    TResettingServer server_;
};

// The printer read every byte, then reset the connection: the close fails at once with the
// program's words for a port that did not finish, the reset on the line after; the trace has
// the open, the address it reached, the write, the close that failed and its cause.
TEST_F(NetworkClose, APrinterThatResetsAfterTheLastWriteFailsTheCloseWithTheResetAsItsCause) {
    TTempDir dir("fwd-network-close");
    const std::string trace = dir / "trace.txt";
    setenv("FWDOWNLOAD_TRACE", trace.c_str(), 1);
    PortRules::StartTrace("test", "");

    const std::string data(100, 'x');
    TCom com;
    com.OpenPort(0);
    com.Write(data.data(), int(data.size()));
    server_.ReadThenReset(data.size());
    std::string message = "(no exception)", cause;
    try {
        com.Close();
    } catch (const Exception &e) {
        message = e.Message;
        cause = e.Cause;
    }
    EXPECT_EQ(message, "Time Out.   Printer not ready.");
    EXPECT_EQ(cause, Cause());
    PortRules::StopTrace(1);

    const std::vector<std::string> lines = Lines(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Calls(lines), (std::vector<std::string>{
                                "open LPT1 -> " + server_.Url() + ": ok",
                                "connected to " + server_.Address(),
                                "write 100: took 100, ok",
                                "close: not drained, error 64 (connection reset)",
                                "cause: " + Cause(),
                            }));
}

// The printer reset the connection with bytes it had not acknowledged, under time-outs that
// would keep a drain waiting for a minute: the close ends at once with the reset, and the
// tally does not claim to know what the printer took, nor that anything may still reach it.
TEST_F(NetworkClose, AResetWithBytesUnacknowledgedEndsTheDrainAtOnce) {
    HANDLE port = PortRules::CreateFileA("LPT1", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << PortRules::LastCause();
    COMMTIMEOUTS minute = {0, 0, 0, 0, 60000};
    ASSERT_TRUE(PortRules::SetCommTimeouts(port, &minute));
    // Written until the port holds bytes the server has not acknowledged: the server reads
    // nothing, and its small buffer is soon full.
    const std::string piece(512, 'y');
    unsigned long long handed = 0;
    COMSTAT status = {};
    DWORD errors = 0;
    while (status.cbOutQue == 0 && handed < 64 * 1024) {
        DWORD written = 0;
        ASSERT_TRUE(
            PortRules::WriteFile(port, piece.data(), DWORD(piece.size()), &written, nullptr));
        ASSERT_EQ(written, piece.size());
        handed += written;
        ASSERT_TRUE(ClearCommError(port, &errors, &status));
    }
    ASSERT_GT(status.cbOutQue, 0u) << "the server acknowledged everything: nothing to drain";

    server_.ReadThenReset(0);
    EXPECT_FALSE(PortRules::CloseHandle(port));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NETNAME_DELETED));
    EXPECT_EQ(PortRules::LastCause(), Cause());
    const Platform::TPortTally tally = Platform::LastPortTally();
    EXPECT_EQ(tally.Handed, handed);
    EXPECT_EQ(tally.Taken, -1);
    EXPECT_EQ(tally.StillQueued, 0u);
}

} // namespace
