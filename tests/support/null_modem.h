// Two pseudo-terminals joined as a null-modem cable: what is written to one end's slave is read
// from the other end's slave, both ways, as a USB-serial adapter wired to a serial port would
// carry it. A thread copies between the two masters; it reads only what the other side can take,
// so a receiver that stops reading holds the sender back through the cable, as a full line does.
// The cable holds each slave open itself, so that an end nobody has open reads no hang-up.
#pragma once

#include "pty.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class TNullModem {
public:
    TNullModem() {
        for (TPty *end : {&a_, &b_}) {
            int fd = open(end->slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                throw std::runtime_error("cannot open " + end->slave);
            held_.push_back(fd);
            fcntl(end->master, F_SETFL, O_NONBLOCK);
        }
        if (pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        relay_ = std::thread([this] { Relay(); });
    }
    ~TNullModem() {
        (void)!write(stop_[1], "x", 1);
        relay_.join();
        for (int fd : held_)
            close(fd);
        close(stop_[0]);
        close(stop_[1]);
    }
    TNullModem(const TNullModem &) = delete;
    TNullModem &operator=(const TNullModem &) = delete;

    // The device paths of the two ends.
    const std::string &A() const { return a_.slave; }
    const std::string &B() const { return b_.slave; }
    // A descriptor of each end's slave, for reading and setting its line settings.
    int AFd() const { return held_[0]; }
    int BFd() const { return held_[1]; }

private:
    struct Direction {
        int from, to;
        std::vector<unsigned char> pending;
    };

    void Relay() {
        Direction ways[2] = {{a_.master, b_.master, {}}, {b_.master, a_.master, {}}};
        for (;;) {
            pollfd p[5] = {{stop_[0], POLLIN, 0}};
            for (int i = 0; i < 2; ++i) {
                Direction &w = ways[i];
                // Read only once what was read has gone on: the cable buffers nothing more.
                p[1 + 2 * i] = {w.pending.empty() ? w.from : -1, POLLIN, 0};
                p[2 + 2 * i] = {w.pending.empty() ? -1 : w.to, POLLOUT, 0};
            }
            if (poll(p, 5, -1) < 0 && errno != EINTR)
                return;
            if (p[0].revents)
                return;
            for (Direction &w : ways) {
                if (w.pending.empty()) {
                    unsigned char buf[4096];
                    ssize_t n = read(w.from, buf, sizeof buf);
                    if (n > 0)
                        w.pending.assign(buf, buf + n);
                }
                if (!w.pending.empty()) {
                    ssize_t n = write(w.to, w.pending.data(), w.pending.size());
                    if (n > 0)
                        w.pending.erase(w.pending.begin(), w.pending.begin() + n);
                }
            }
        }
    }

    TPty a_, b_;
    std::vector<int> held_;
    int stop_[2] = {-1, -1};
    std::thread relay_;
};
