// The simulated printer as the tests run it (PRINTER_SIM, set by the build).
#pragma once

#include "download.h"
#include "process.h"
#include "report.h"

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
};
