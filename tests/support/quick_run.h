// Many downloads in one test run: the test build's short pause (fwdownload-nopause),
// the simulated printer with its report and a minute's patience, file fingerprints.
#pragma once

#include "image.h"
#include "parallel.h"
#include "printer_sim.h"
#include "seed.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// printer-sim's arguments with its JSON report and a minute's time-out before `args`.
inline std::vector<std::string> SimArgs(std::vector<std::string> args) {
    args.insert(args.begin(), {"--json", "--timeout", "60"});
    return args;
}

// FNV-1a over a file's content, read in chunks (sparse files of 160 MiB included).
inline std::uint64_t HashFile(const std::string &path) {
    std::uint64_t h = 1469598103934665603ull;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> buf(1 << 20);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t i = 0; i < n; ++i)
            h = (h ^ buf[size_t(i)]) * 1099511628211ull;
    close(fd);
    return h;
}

// The pause of the test build, in milliseconds. The sim must have read the
// prelude before the transfer's connection opens, or it cannot tell the two
// apart and fails the run; 30 ms was not enough on a loaded machine, nor 100 ms
// on one whose load average was six times its cores.
inline const std::string kTestPause = "250";

// The environment of a download with the test build's pause.
inline TEnvironment QuickDownloadEnv(const std::string &device) {
    TEnvironment env = DownloadEnv(device);
    env["FWD_TEST_PAUSE_MS"] = kTestPause;
    return env;
}

// A fresh printer-sim at `link` takes a whole download: the port was left free.
inline void ExpectNextDownloadSucceeds(const std::string &link) {
    std::string image = link + ".next.bin";
    WriteFile(image, RandomImage(2 * kBlockSize + 9, 99));
    TPrinterSim sim(
        SimArgs({"--link", link, "--min-pause", "0", "--linger", "0", "--expect-image", image}));
    ASSERT_FALSE(sim.Ready().empty()) << "the link could not be made again";
    TProcess run({FWDOWNLOAD_NOPAUSE, image}, QuickDownloadEnv(link));
    EXPECT_EQ(run.Wait(60), 0) << run.Err();
    EXPECT_EQ(sim.Finish(), 0) << sim.Json();
    fs::remove(image);
}
