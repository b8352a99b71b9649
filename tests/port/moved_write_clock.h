// WriteFile's clock in the port's tests, linked in place of the system's
// (platform/write_clock.h): time stands still until the test moves it, so a
// write that waits for its device waits until the device takes more, the test
// moves the clock past its deadline or the run is interrupted, never for real
// time. The write runs on a thread of its own (TClockedCall), one at a time;
// one that neither waits nor returns within 10 s of being looked for ends the
// run (abort), rather than hang it. A write made outside a TClockedCall may
// wait for its device (an XON still on its way), but for 10 s at most: then
// too the run ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

// A call that writes, run on a thread of its own while the test moves the clock.
class TClockedCall {
public:
    explicit TClockedCall(std::function<void()> call);
    // Moves the clock on until the call has returned (a test that failed half
    // way leaves no write behind), and joins it.
    ~TClockedCall();
    TClockedCall(const TClockedCall &) = delete;
    TClockedCall &operator=(const TClockedCall &) = delete;

    // Blocks until the call waits for its device having seen every move of
    // the clock and every interruption (true), or has returned (false).
    bool Waits();
    // Moves the clock on: a waiting write looks at its deadline again.
    void Move(std::chrono::milliseconds by);
    // Interrupts the run (platform/interrupt.h) as the signal would.
    void Interrupt(int signal);
    // Blocks until the call has returned, and throws what it threw.
    void Join();

private:
    std::exception_ptr thrown_;
    std::thread thread_;
};

// Whether `call`, once it waits, goes on waiting until the clock is 1 ms short
// of `deadline` and returns as soon as the clock reaches it. The clock stood
// still from the call's start to its first wait, so that is where the
// deadline counts from.
inline ::testing::AssertionResult TimesOutAt(TClockedCall &call,
                                             std::chrono::milliseconds deadline) {
    using namespace std::chrono_literals;
    if (!call.Waits())
        return ::testing::AssertionFailure() << "it returned without waiting";
    call.Move(deadline - 1ms);
    if (!call.Waits())
        return ::testing::AssertionFailure() << "it returned 1 ms before its deadline";
    call.Move(1ms);
    if (call.Waits())
        return ::testing::AssertionFailure() << "it still waits at its deadline";
    return ::testing::AssertionSuccess();
}
