/*
 * Tests for parse_options, each calling it through a small wrapper and inspecting the
 * ParsedOptions it returns. A present `options` means the arguments were accepted. When it is
 * absent, `error` holds a message, and the tests look for certain words in it. The cases check the
 * mode chosen, where a stall or hang-up is placed, the named mode in a given-twice error, argument
 * lists that cannot work, and each number's allowed range at and just past its ends.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace printer {
namespace {

// Takes a vector of string_view, so each test can pass a braced list of string literals straight
// in.
ParsedOptions parse(std::vector<std::string_view> args) {
    return parse_options(args);
}

TEST(Options, PlacesStallsAndHangups) {
    // Mixes the `--opt=value` and `--opt value` spellings in one list, so both forms are parsed in
    // the same run.
    auto p = parse({"--fifo", "/tmp/f", "--stall-after=1000", "--stall-for", "0.5",
                    "--hangup-after", "4000", "--rate", "11520", "--timeout", "2"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->mode, Mode::fifo);
    // `stall` and `hangup` are optionals, dereferenced only after the ASSERT above has shown that
    // parsing succeeded.
    EXPECT_EQ(p.options->stall->transfer_offset, 1000u);
    EXPECT_EQ(p.options->stall_for, 0.5);
    EXPECT_EQ(p.options->hangup->transfer_offset, 4000u);
    EXPECT_EQ(p.options->rate, 11520.0);

    // Bare `--hangup` with `--stage` places the hang-up at a stage instead of a byte offset, so
    // `stall` stays empty; `--link` selects Mode::pty.
    p = parse({"--link", "/tmp/l", "--hangup", "--stage", "checksum"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->mode, Mode::pty);
    EXPECT_FALSE(p.options->stall);
    EXPECT_EQ(p.options->hangup->stage, Stage::checksum);

    p = parse({"--device", "/dev/g_printer0", "--stall", "--stage", "tail", "--printer-status",
               "paper-out"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->held_status, HeldStatus::paper_out);
}

// A mode given twice says so, rather than to choose one of the modes.
TEST(Options, SaysAModeWasGivenTwice) {
    for (std::string_view mode : {"--fifo", "--device", "--listen", "--decode"}) {
        // Repeats the same mode with the same value; the error must name that mode rather than
        // give the generic choose-one message checked below.
        const auto p = parse({mode, "x", mode, "x"});
        EXPECT_FALSE(p.options) << mode;
        EXPECT_EQ(p.error, std::string(mode) + " is given twice");
    }
    EXPECT_EQ(parse({"--fifo", "a", "--decode", "b"}).error,
              "choose one of --fifo, --device, --listen and --decode");
}

TEST(Options, RejectsWhatCannotWork) {
    // Every list here must be refused, but only the presence of an error is checked, not its
    // wording.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--stage", "blocks"},                      // neither stall nor hang-up
        {"--stall", "--hangup", "--stage", "tail"}, // both
        {"--stall", "--stage", "middle"},           // no such stage
        {"--stall-after", "10", "--stall", "--stage", "tail"},
        {"--stall-for", "1"}, // no stall to end
        {"--stall-after", "12abc"},
        {"--stall-after", "-1"},
        {"--rate", "0"},
        {"--timeout", "soon"},
        {"--min-pause", "-1"},
        {"--fifo", "a", "--decode", "b"},
        {"--link", "l", "--fifo", "f"},
        {"--decode", "c", "--rate", "100"},
        {"--decode", "c", "--hangup-after", "1"},
        {"--device", "/dev/ttyUSB0", "--hangup", "--stage", "blocks"},
        {"--device", "d", "--fifo", "f"},
        {"--device", "d", "--stall-after", "1", "--printer-status", "jammed"},
        {"--device", "d", "--printer-status", "offline"},                     // no stall to report
        {"--fifo", "f", "--stall-after", "1", "--printer-status", "offline"}, // no gadget
        {"--json=yes"},
        {"--timeout"},
        {"--fast"},
    };
    for (const auto &args : bad) {
        const auto p = parse(args);
        std::string joined;
        // The arguments are joined into the failure message so a wrongly accepted case can be
        // found.
        for (auto a : args)
            joined += std::string(a) + " ";
        EXPECT_FALSE(p.options) << joined;
        EXPECT_FALSE(p.error.empty()) << joined;
    }
}

// Numbers are held to a range that every later conversion can carry (a pause of 1e10 s once
// overflowed into a pause that passed); the error names the range. Its ends are allowed.
TEST(Options, HoldsNumbersToTheirRange) {
    struct Case {
        std::vector<std::string_view> args;
        // Matched as a substring of the error, so a case can give only the start of the message,
        // as the 3600.001 case does.
        const char *error; // "" when the arguments are fine
    };
    // Each case sits just inside or just past a limit. 1e400 does not fit in a double, yet it
    // still gets the range message, while nan gets the not-a-number one. 18446744073709551615 is
    // 2^64−1, which parses and then fails the range check; one more no longer fits in 64 bits and
    // is rejected as not a byte count.
    const Case cases[] = {
        {{"--min-pause", "3600"}, ""},
        {{"--min-pause", "3600.001"}, "--min-pause must be between 0 and 3600 seconds, not "},
        {{"--min-pause", "1e10"}, "--min-pause must be between 0 and 3600 seconds, not 1e10"},
        {{"--timeout", "1e6"}, ""},
        {{"--timeout", "1e10"}, "--timeout must be between 0 and 1000000 seconds"},
        {{"--timeout", "1e400"}, "--timeout must be between 0 and 1000000 seconds"},
        {{"--timeout", "inf"}, "--timeout must be between"},
        {{"--timeout", "nan"}, "--timeout: not a number of seconds: nan"},
        {{"--linger", "61"}, "--linger must be between 0 and 60 seconds"},
        {{"--stall-after", "1", "--stall-for", "2e6"}, "--stall-for must be between 0 and 1000000"},
        {{"--rate", "1"}, ""},
        {{"--rate", "1e9"}, ""},
        {{"--rate", "0.5"}, "--rate must be between 1 and 1000000000 bytes per second"},
        {{"--rate", "1e300"}, "--rate must be between 1 and 1000000000 bytes per second"},
        {{"--listen", "0", "--receive-buffer", "1"}, ""},
        {{"--listen", "0", "--receive-buffer", "0"},
         "--receive-buffer must be between 1 and 1073741824 bytes, not 0"},
        {{"--listen", "0", "--receive-buffer", "1073741825"}, "--receive-buffer must be between"},
        {{"--stall-after", "167772178"}, ""}, // just after the largest image's checksum
        {{"--stall-after", "167772179"}, "--stall-after must be between 0 and 167772178 bytes"},
        {{"--hangup-after", "18446744073709551615"}, "--hangup-after must be between"},
        {{"--hangup-after", "18446744073709551616"}, "--hangup-after: not a byte count"},
    };
    for (const Case &c : cases) {
        // Names the trace by the first and last argument, which in most cases are the flag and its
        // value.
        SCOPED_TRACE(std::string(c.args.front()) + " " + std::string(c.args.back()));
        const auto p = parse(c.args);
        // An empty expected error marks a case that must parse.
        if (*c.error == '\0') {
            EXPECT_TRUE(p.options) << p.error;
        } else {
            EXPECT_FALSE(p.options);
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        }
    }
}

} // namespace
} // namespace printer
