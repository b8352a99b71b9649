// Runs independent cases side by side: most of a download's time is spent
// waiting (the pause, a paced link), not computing.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// Runs `run(c)` for every case on `workers` threads (0: one thread per case)
// and returns the results in the order of the cases (nothing when `run`
// returns nothing). A case that throws does not stop the others: the first
// exception is thrown again once all have ended, for the test to report.
template <typename Case, typename Run>
auto RunAll(const std::vector<Case> &cases, Run run, size_t workers = 0) {
    using Result = std::invoke_result_t<Run &, const Case &>;
    constexpr bool kVoid = std::is_void_v<Result>;
    using Slot = std::conditional_t<kVoid, char, Result>;
    std::vector<Slot> results(cases.size());
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    if (workers == 0 || workers > cases.size())
        workers = cases.size();
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();) {
                try {
                    if constexpr (kVoid)
                        run(cases[i]);
                    else
                        results[i] = run(cases[i]);
                } catch (...) {
                    std::lock_guard lock(failureMutex);
                    if (!failure)
                        failure = std::current_exception();
                }
            }
        });
    for (auto &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!kVoid)
        return results;
}
