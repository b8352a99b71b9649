// WriteFile's clock in the port's tests: see moved_write_clock.h.
#include "moved_write_clock.h"

#include <platform/interrupt.h>
#include <platform/write_clock.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>

namespace {

// How long a test may stand on a write that is stuck: no pause, the end of a
// run that would otherwise hang.
constexpr int kStuckMs = 10000;

struct TClockState {
    std::mutex mutex;
    std::condition_variable changed;
    Platform::WriteClock::time_point now;
    bool waiting = false; // a write waits for its device, having seen `now`
    bool done = true;     // the call has returned
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // a move wakes the waiting write
};

TClockState &State() {
    static TClockState state;
    return state;
}

// Waits until `event` holds, or ends the run when the call is stuck (one that
// spins, or waits on what never comes).
void Await(std::unique_lock<std::mutex> &lock, const std::function<bool()> &event,
           const char *what) {
    if (!State().changed.wait_for(lock, std::chrono::milliseconds(kStuckMs), event)) {
        std::fprintf(stderr, "the write %s within %d s\n", what, kStuckMs / 1000);
        std::abort();
    }
}

} // namespace

namespace Platform {

WriteClock::time_point WriteClockNow() {
    TClockState &s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.now;
}

int WriteClockPoll(pollfd *fds, unsigned long count, int timeoutMs) {
    TClockState &s = State();
    pollfd all[7];
    if (count + 1 > std::size(all)) {
        errno = EINVAL;
        return -1;
    }
    std::copy(fds, fds + count, all);
    all[count] = {s.wake, POLLIN, 0};
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto end = s.now + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (timeoutMs >= 0 && s.now >= end)
            return 0;
        if (Interrupted()) { // looked at under the lock: see TClockedCall::Interrupt
            errno = EINTR;
            return -1;
        }
        s.waiting = true;
        s.changed.notify_all();
        const bool clocked = !s.done; // else no test moves the clock: only the device can end it
        lock.unlock();
        // No time passes meanwhile.
        int ready = InterruptiblePoll(all, count + 1, clocked ? -1 : kStuckMs);
        const int error = errno;
        if (ready == 0) {
            std::fprintf(stderr, "a write outside a TClockedCall waited for its device for %d s\n",
                         kStuckMs / 1000);
            std::abort();
        }
        lock.lock();
        s.waiting = false;
        if (ready < 0) {
            errno = error;
            return ready;
        }
        if (all[count].revents & POLLIN) {
            eventfd_t moves = 0;
            eventfd_read(s.wake, &moves);
            --ready;
        }
        if (ready > 0) {
            std::copy(all, all + count, fds);
            return ready;
        }
    }
}

} // namespace Platform

TClockedCall::TClockedCall(std::function<void()> call) {
    TClockState &s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.done = false;
        s.waiting = false;
    }
    thread_ = std::thread([this, &s, call = std::move(call)] {
        try {
            call();
        } catch (...) {
            thrown_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.done = true;
        s.changed.notify_all();
    });
}

TClockedCall::~TClockedCall() {
    if (!thread_.joinable())
        return;
    while (Waits())
        Move(std::chrono::hours(24));
    thread_.join();
}

bool TClockedCall::Waits() {
    TClockState &s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    Await(
        lock, [&] { return s.waiting || s.done; }, "neither waited for its device nor returned");
    return s.waiting;
}

void TClockedCall::Move(std::chrono::milliseconds by) {
    TClockState &s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.now += by;
        s.waiting = false; // until the write has seen the new time
    }
    eventfd_write(s.wake, 1);
}

void TClockedCall::Interrupt(int signal) {
    Platform::Interrupt(signal);
    TClockState &s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.waiting = false; // a write that waits on from here has not seen it
}

void TClockedCall::Join() {
    TClockState &s = State();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        Await(
            lock, [&] { return s.done; }, "did not return");
    }
    if (thread_.joinable())
        thread_.join();
    if (std::exception_ptr thrown = std::exchange(thrown_, nullptr))
        std::rethrow_exception(thrown);
}
