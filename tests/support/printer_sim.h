// The simulated printer as the tests run it (PRINTER_SIM, set by the build): its ready line, the
// event lines it writes with --events, and its report.
#pragma once

#include "download.h"
#include "process.h"
#include "report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

class TPrinterSim {
public:
    // Starts printer-sim with `args`, as given on its command line.
    explicit TPrinterSim(std::vector<std::string> args, const TEnvironment &env = {})
        : process_(WithProgram(std::move(args)), env) {}

    // The device of its "ready:" line, or "" if that did not come within `seconds`.
    std::string Ready(double seconds = 10) {
        if (!process_.WaitFor("\n", false, seconds) || process_.Out().rfind("ready: ", 0) != 0)
            return "";
        return process_.Out().substr(7, process_.Out().find('\n') - 7);
    }
    // Waits for the next line "event: `what`..." (a sim started with --events) after the one
    // the last call found, so that repeated events are taken in turn: "opened connection",
    // "pause", "stage blocks", "stall began", "hung up"... A failure (not within `seconds`, or
    // the sim ended first) says what the sim wrote; use it as ASSERT_TRUE(sim.WaitEvent(...)).
    ::testing::AssertionResult WaitEvent(const std::string &what, double seconds = 60) {
        const std::string line = "event: " + what;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const std::string &out = process_.Out();
            for (std::size_t at = event_from_; at < out.size();) {
                const std::size_t end = out.find('\n', at);
                if (end == std::string::npos)
                    break; // a line still being written
                if (out.compare(at, line.size(), line) == 0) {
                    event_from_ = end + 1;
                    return ::testing::AssertionSuccess();
                }
                at = end + 1;
            }
            if (!process_.Running() || std::chrono::steady_clock::now() >= deadline)
                break;
            process_.Wait(0.02); // collects what comes meanwhile, as it comes
        }
        return ::testing::AssertionFailure()
               << "no line \"" << line << "\" within " << seconds << " s"
               << (process_.Running() ? "" : " (printer-sim ended)") << "; it wrote:\n"
               << process_.Out() << process_.Err();
    }
    // Waits for it to end by itself; its exit status, or -1 after `seconds`.
    int Finish(double seconds = 30) { return process_.Wait(seconds); }
    // Ends a sim that waits for a connection that will not come: SIGTERM after a
    // moment for anything still on its way; its exit status.
    int Stop() {
        if (process_.Wait(0.15) >= 0)
            return process_.Wait(0);
        process_.Signal(SIGTERM);
        return process_.Wait(10);
    }
    // The --json report: the last line of its output, "" when there is none.
    std::string Json() const {
        std::string out = process_.Out();
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        std::string last = out.substr(out.rfind('\n') + 1);
        return last.rfind('{', 0) == 0 ? last : "";
    }
    TReport Report() const { return TReport(Json()); }
    const std::string &Out() const { return process_.Out(); }
    TProcess &Process() { return process_; }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), PRINTER_SIM);
        return args;
    }
    TProcess process_;
    std::size_t event_from_ = 0; // where WaitEvent looks next
};
