// The seed of a randomised test: the same by default, so that a run repeats; FWD_TEST_SEED=N
// replays a failure, FWD_TEST_SEED=random asks for a fresh one. Printed either way, and kept in
// the test's XML record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

inline constexpr std::uint64_t kDefaultTestSeed = 20261213;

inline std::uint64_t TestSeed() {
    std::uint64_t seed = kDefaultTestSeed;
    if (const char *given = std::getenv("FWD_TEST_SEED"); given && *given) {
        if (std::string_view(given) == "random")
            seed = std::uint64_t{std::random_device()()} << 32 ^ std::random_device()();
        else
            seed = std::strtoull(given, nullptr, 0);
    }
    std::printf("seed: FWD_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}
