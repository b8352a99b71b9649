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

void Write(int fd, const void *bytes, size_t count) {
    while (write(fd, bytes, count) != ssize_t(count))
        if (errno != EINTR)
            Die("write");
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
    const unsigned char prelude[] = {0x0D, 0x0D, 0x7E, 0x4F, 0x0D};
    for (const unsigned char &c : prelude)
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

    for (int i = 0; i < 6; ++i)
        Write(port, "\r", 1);
    Write(port, "~N\r\nGO ", 7);
    size_t blocks = size / 5120, tail = size % 5120;
    unsigned char counts[4] = {
        static_cast<unsigned char>(blocks), static_cast<unsigned char>(blocks >> 8),
        static_cast<unsigned char>(tail), static_cast<unsigned char>(tail >> 8)};
    for (unsigned char c : counts)
        Write(port, &c, 1);
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += image[i];
    size_t at = 0;
    for (; at < blocks * 5120; at += 512)
        Write(port, image + at, 512);
    for (; at < size; ++at)
        Write(port, image + at, 1);
    unsigned char checksum[2] = {static_cast<unsigned char>(sum),
                                 static_cast<unsigned char>(sum >> 8)};
    Write(port, &checksum[0], 1);
    Write(port, &checksum[1], 1);
    Close(port);
    std::free(image);
    return 0;
}
