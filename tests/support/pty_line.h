// A pty line that collects everything a program sends to it, with the time each
// byte came, and can stop reading (the kernel's buffers fill) or send XOFF.
#pragma once

#include "image.h"
#include "temp_dir.h"
#include "pty.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
                    times_.push_back(std::chrono::steady_clock::now());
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
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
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
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             Queued() > 0 && std::chrono::steady_clock::now() < end;)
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
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < end;) {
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
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::thread reader_;
};

// The real program over a pseudo-terminal left at the kernel's cooked settings, as a
// user runs it, with an image whose name has a blank.
class ProgramOnAPty : public ::testing::Test {
protected:
    std::string Image(size_t size) {
        image_ = CountingImage(size);
        std::string path = dir_ / "fw image.bin";
        WriteFile(path, image_);
        return path;
    }

    TTempDir dir_{"fwd-program-pty"};
    Bytes image_;
};
