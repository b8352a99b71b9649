// The real program against the simulated printer, each pair in a temporary
// folder of its own that goes with everything in it, children included.
#pragma once

#include "image.h"
#include "parallel.h"
#include "printer_sim.h"
#include "temp_dir.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = kBlockSize;
constexpr size_t kHeader = wire::kHeaderSize; // connection 2 offset of the first image byte

// The simulated printer stamps its report with CLOCK_MONOTONIC seconds, the
// clock steady_clock reads.
inline double Monotonic(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Pumps `process`'s output until `done()` holds or it ends; false when it
// ended (or the time ran out) first.
inline bool WaitUntil(TProcess &process, const std::function<bool()> &done, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (process.Wait(0.01) >= 0 || Clock::now() > end)
            return done();
    }
    return true;
}

enum class TLink { Pty, Fifo };
inline const char *Name(TLink link) {
    return link == TLink::Pty ? "pty" : "fifo";
}

// printer-sim listening on a pty link or a FIFO in `dir`; throws when it does not start.
class TPrinter {
public:
    TPrinter(const TTempDir &dir, TLink link, const std::vector<std::string> &options)
        : device_(dir / "printer"), sim_(Args(link, device_, options)) {
        if (sim_.Ready().empty())
            throw std::runtime_error("printer-sim did not start: " + sim_.Out() +
                                     sim_.Process().Err());
    }
    const std::string &Device() const { return device_; }
    // The sim itself: its event lines, when started with --events.
    TPrinterSim &Sim() { return sim_; }

    // Waits for the end of the run and its report; throws when there is none.
    void Finish(double seconds = 15) {
        status_ = sim_.Finish(seconds);
        json_ = sim_.Json();
        if (status_ < 0 || json_.empty())
            throw std::runtime_error("no report from printer-sim (status " +
                                     std::to_string(status_) + "): " + sim_.Out() +
                                     sim_.Process().Err());
        report_ = TReport(json_);
    }
    int Status() const { return status_; }
    const TReport &Report() const { return report_; }
    const std::string &Json() const { return json_; }

private:
    static std::vector<std::string> Args(TLink link, const std::string &device,
                                         const std::vector<std::string> &options) {
        std::vector<std::string> args = {link == TLink::Pty ? "--link" : "--fifo", device, "--json",
                                         "--timeout", "40"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    std::string device_;
    TPrinterSim sim_;
    int status_ = -1;
    TReport report_;
    std::string json_;
};

inline std::unique_ptr<TProcess> StartDownload(const std::string &device,
                                               const std::string &image) {
    return std::make_unique<TProcess>(std::vector<std::string>{FWDOWNLOAD, image},
                                      DownloadEnv(device));
}

// One download from start to end, and what both sides said.
struct TOutcome {
    int status = -1;
    std::string out, err;
    Clock::time_point ended;
    int simStatus = -1;
    TReport report;
    std::string json;
    std::string failure; // set when the run itself could not be made

    // Seconds from a report time (monotonic seconds) to the program's end.
    double EndedAfter(double monotonic) const { return Monotonic(ended) - monotonic; }
    // What the program said last on stderr.
    std::string LastError() const { return MessageLine(err); }
};

struct TDownload {
    TLink link = TLink::Pty;
    size_t size = 0;
    std::vector<std::string> options; // for printer-sim, besides --expect-image
    uint32_t seed = 1;
    std::string program = {}; // FWDOWNLOAD unless set (FWDOWNLOAD_NOPAUSE, say)
    TEnvironment env = {};    // on top of DownloadEnv
};

inline TOutcome RunDownload(const TDownload &d) {
    TOutcome o;
    try {
        TTempDir dir("fwd-sim-e2e");
        std::string image = dir / "image.bin";
        WriteFile(image, RandomImage(d.size, d.seed));
        // The sim stamps bytes when it reads them: on a loaded machine it reads
        // the prelude late and the pause looks short by that much. 2.9 s still
        // tells the pause from none; a case may set its own.
        std::vector<std::string> options = {"--expect-image", image, "--min-pause", "2.9"};
        options.insert(options.end(), d.options.begin(), d.options.end());
        TPrinter printer(dir, d.link, options);
        TEnvironment env = DownloadEnv(printer.Device());
        for (const auto &[name, value] : d.env)
            env[name] = value;
        auto program = std::make_unique<TProcess>(
            std::vector<std::string>{d.program.empty() ? FWDOWNLOAD : d.program, image}, env);
        o.status = program->Wait(90);
        o.ended = Clock::now();
        o.out = program->Out();
        o.err = program->Err();
        program.reset();
        printer.Finish();
        o.simStatus = printer.Status();
        o.report = printer.Report();
        o.json = printer.Json();
    } catch (const std::exception &e) {
        o.failure = e.what();
    }
    return o;
}

// The printer verified a whole download of `size` image bytes over two connections.
inline void ExpectVerified(const TPrinter &printer, size_t size) {
    const TReport &r = printer.Report();
    EXPECT_EQ(printer.Status(), 0) << printer.Json();
    EXPECT_EQ(r.Text("verdict"), "verified") << printer.Json();
    EXPECT_EQ(r.Int("connections"), 2) << printer.Json();
    EXPECT_EQ(r.Int("image_received"), (long long)size);
    EXPECT_EQ(r.Int("transfer.bytes"), (long long)(kHeader + size + 2));
}
