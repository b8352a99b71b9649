// What the program leaves unacknowledged on a print server's connection: a few kilobytes at
// most, whatever the server does with its buffer, so that the write time-outs hold for bytes
// the server has not taken. The server is a loopback socket of the test's own that shrinks its
// receive buffer once it has accepted (its window was offered larger) and reads nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(NetworkQueue, AtMostFourKilobytesWaitUnacknowledgedWhenTheServerShrinksItsBuffer) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length), 0);
    const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    setenv("DOSDEV_LPT1", url.c_str(), 1);

    HANDLE port = CreateFileA("LPT1", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    const int small = 1024;
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

    // No byte's share of the time-out: the write gives up 100 ms after the server last took
    // anything, however much is still queued.
    COMMTIMEOUTS timeouts = {0, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    const std::vector<char> data(256 * 1024, 'd');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, data.data(), DWORD(data.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    int received = 0; // what the server's kernel acknowledged; it read none of it
    ASSERT_EQ(ioctl(server, FIONREAD, &received), 0);
    EXPECT_GT(written, 0u);
    EXPECT_LE(long(written) - received, 4096)
        << written << " bytes written, " << received << " acknowledged";
    CloseHandle(port);
    close(server);
    close(listener);
    unsetenv("DOSDEV_LPT1");
}

} // namespace
