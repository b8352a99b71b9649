// floor: the least a download can cost, to measure fwdownload against. It makes
// the format's calls and nothing else, into the same sink:
//
//   floor DEVICE IMAGE
//
// connection 1, the prelude's five one-byte writes; the format's 3 s pause; connection 2,
// one read of the image, the transfer header (six one-byte CRs, the 7-byte start
// command, four one-byte counts), the blocks in 512-byte pieces, the tail one
// byte per write and the two checksum bytes one at a time. A terminal is made
// raw first, as fwdownload makes it, so the bytes arrive as written.
#include "wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *device;

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int Open() {
    int fd = open(device, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        Die(device);
    termios mode{};
    if (tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(fd, TCSANOW, &mode);
    }
    return fd;
}

// All of `count` bytes: a partial write goes on from where it stopped, and only a failure's own
// errno is reported.
void Write(int fd, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Die("write");
        }
        bytes += n;
        count -= size_t(n);
    }
}

void Close(int fd) {
    if (isatty(fd))
        tcdrain(fd);
    close(fd);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor DEVICE IMAGE\n");
        return 2;
    }
    device = argv[1];

    int port = Open();
    for (const unsigned char &c : wire::kPrelude)
        Write(port, &c, 1);
    Close(port);
    // The printer tells the connections apart by the pause between them. It is
    // the format's whole 3 s, not a token one: a transfer that starts on a
    // machine idle for seconds costs more CPU (caches, clock) than one that
    // starts 0.1 s after the prelude, and fwdownload pays that too.
    timespec pause = {3, 0};
    nanosleep(&pause, nullptr);

    port = Open();
    int file = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || fstat(file, &st) != 0)
        Die(argv[2]);
    size_t size = size_t(st.st_size);
    auto *image = static_cast<unsigned char *>(std::malloc(size + 1));
    if (image == nullptr || read(file, image, size) != ssize_t(size))
        Die("read");
    close(file);

    // The header: six one-byte CRs, the start command in one write, four one-byte counts.
    const wire::THeader header = wire::HeaderFor(size);
    for (size_t i = 0; i < 6; ++i)
        Write(port, &header[i], 1);
    Write(port, &header[6], 7);
    for (size_t i = 13; i < header.size(); ++i)
        Write(port, &header[i], 1);
    const size_t blocks = size / wire::kBlockSize;
    const auto checksum = wire::Le16(wire::Sum({image, size}));
    size_t at = 0;
    for (; at < blocks * wire::kBlockSize; at += 512)
        Write(port, image + at, 512);
    for (; at < size; ++at)
        Write(port, image + at, 1);
    Write(port, &checksum[0], 1);
    Write(port, &checksum[1], 1);
    Close(port);
    std::free(image);
    return 0;
}
