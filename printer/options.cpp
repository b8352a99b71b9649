/*
 * Turns the command line into Options. Each argument is looked up in a table of known options, its
 * value is taken after "=" or from the next argument, checked for its kind and range, and stored
 * into a Parse by that option's apply function. Once every argument is in, the checks that need
 * the whole line run: one mode, options that fit the mode, and --stage joined to --stall or
 * --hangup. Help and version skip those checks. The first error found ends the parse, and its text
 * is returned instead of Options.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace printer {

namespace {

// A decimal number (an exponent allowed); one too large for a double is infinite. Its range is
// checked by the caller.
std::optional<double> parse_number(std::string_view text) {
    // from_chars leaves v untouched on failure, and it accepts "nan" and "inf". A NaN is refused
    // here, while an infinity is left for the caller's range check to refuse.
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (end != text.data() + text.size() || text.empty() || std::isnan(v))
        return std::nullopt;
    // A result from_chars calls out of range comes back as an infinity with the text's sign. The
    // caller's range check then rejects it with a "must be between" message rather than "not a
    // number". For example, "1e999" gives HUGE_VAL, which is above 1e6 for --timeout.
    if (ec == std::errc::result_out_of_range)
        return text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    if (ec != std::errc())
        return std::nullopt;
    return v;
}

// Decimal digits only: a sign, spaces or a "0x" prefix stop from_chars before the end, so the text
// is refused. A value past 2^64-1 fails with an error code.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

} // namespace

std::string usage_text() {
    return "usage: printer-sim [--link PATH | --fifo PATH | --device PATH | --listen [HOST:]PORT "
           "|\n"
           "                   --decode FILE] [options]\n"
           "\n"
           "Receives a firmware download the way the printer does and verifies it.\n"
           "Default: a pseudo-terminal; prints \"ready: DEVICE\" once it listens.\n"
           "\n"
           "  --link PATH            make PATH a symbolic link to the pseudo-terminal\n"
           "  --transparent          make the pseudo-terminal's line byte-transparent, as\n"
           "                         a real port is: no output processing (flow control\n"
           "                         kept), for senders that leave a tty's settings alone\n"
           "  --fifo PATH            receive through a FIFO created at PATH\n"
           "  --device PATH          receive on an existing serial device (a rig check)\n"
           "  --listen [HOST:]PORT   take TCP connections as a print server does (HOST\n"
           "                         127.0.0.1 when left out; port 0 picks a free one)\n"
           "  --receive-buffer N     --listen: the kernel holds about N unread bytes\n"
           "  --decode FILE          check a capture file (both connections, in order)\n"
           "  --json                 write the report as one line of JSON\n"
           "  --events               say what happens on the line as it happens, on lines\n"
           "                         \"event: ...\" after the ready line\n"
           "  --save-image FILE      write the image bytes received to FILE\n"
           "  --expect-image FILE    the image must be exactly FILE's bytes\n"
           "  --timeout SECONDS      give up after this long (default: never)\n"
           "  --min-pause SECONDS    shortest pause between the connections (default 3);\n"
           "                         one read up to 0.05 s short still passes\n"
           "  --linger SECONDS       watch this long for a third connection (default 0.25)\n"
           "  --rate RATE            take data no faster than RATE bytes per second\n"
           "  --stall-after N        stop taking data after N bytes of connection 2\n"
           "  --stall-for SECONDS    end the stall after this long (default: never)\n"
           "  --hangup-after N       hang up after N bytes of connection 2\n"
           "  --stall | --hangup     with --stage: stall or hang up at a part of the stream\n"
           "  --stage STAGE          prelude, header, blocks, tail or checksum\n"
           "  --printer-status STATUS\n"
           "                         on a USB printer gadget (--device): report paper-out\n"
           "                         or offline to the host during the stall\n"
           "  --help                 show this text\n"
           "  --version              show the version\n"
           "\n"
           "Exit status: 0 verified, 1 wrong or incomplete stream, 2 could not start.\n";
}

namespace {

// What the command line has said so far.
struct Parse {
    // Options takes the values straight away. --stall, --hangup and --stage are held apart here
    // because they may come in any order and are joined only in check_together.
    Options o;
    bool stall_flag = false;
    bool hangup_flag = false;
    std::optional<Stage> stage;
    // How many mode options were given. o.mode keeps only the last, so this count is what lets two
    // different modes be refused.
    int modes = 0;
};

// What an option takes after its name.
enum class Takes { nothing, path, seconds, rate, count, stage, status };

// The values a number may take: wide enough for any real use, narrow enough that every later
// sum and conversion (to nanoseconds, to a byte count) stays exact.
struct Range {
    // Both bounds are inclusive: check_value refuses only values below low or above high.
    double low;
    double high;
    const char *unit;
};
constexpr Range seconds_range{0, 1e6, "seconds"};       // over eleven days
constexpr Range pause_range{0, 3600, "seconds"};        // an hour
constexpr Range linger_range{0, 60, "seconds"};         // a minute
constexpr Range rate_range{1, 1e9, "bytes per second"}; // 1 GB/s, beyond any port
// A place in connection 2, up to just after the checksum of the largest image.
constexpr Range count_range{0, static_cast<double>(header_size + max_image_size + 2), "bytes"};
// A socket's receive buffer: the kernel takes at most 1 GiB (and keeps a floor of its own).
constexpr Range buffer_range{1, 1 << 30, "bytes"};

// "0 and 3600", "1 and 1000000000": whole numbers in full, no exponent.
std::string range_text(const Range &r) {
    // %.0f writes whole numbers without an exponent, so seconds_range gives "0 and 1000000
    // seconds". The longest bounds here fit easily in 96 characters.
    char text[96];
    std::snprintf(text, sizeof text, "%.0f and %.0f %s", r.low, r.high, r.unit);
    return text;
}

// An option's value, checked for its kind.
struct Value {
    // text is always set. Only the field for the option's kind (number, count, stage or status) is
    // filled in.
    std::string_view text;
    double number = 0;
    std::uint64_t count = 0;
    std::optional<Stage> stage;
    HeldStatus status = HeldStatus::ready;
};

// An option printer-sim knows: its name, what it takes, and where its value goes.
struct KnownOption {
    std::string_view name;
    Takes takes;
    // The table's lambdas capture nothing, so they convert to plain function pointers and the
    // table can be constexpr.
    void (*apply)(Parse &, const Value &); // stores the checked value
    // The default is used by options that take no number. Its empty unit never reaches a message,
    // because only seconds, rate and count options print it.
    Range range = {0, 0, ""};              // for numbers and counts: the values allowed
};

// Searched from the start by find_option, so each name must appear once. Options outside
// mode_options leave o.mode at its default of pty.
constexpr KnownOption known_options[] = {
    {"--help", Takes::nothing, [](Parse &p, const Value &) { p.o.help = true; }},
    {"-h", Takes::nothing, [](Parse &p, const Value &) { p.o.help = true; }},
    {"--version", Takes::nothing, [](Parse &p, const Value &) { p.o.version = true; }},
    {"--json", Takes::nothing, [](Parse &p, const Value &) { p.o.json = true; }},
    {"--events", Takes::nothing, [](Parse &p, const Value &) { p.o.events = true; }},
    {"--stall", Takes::nothing, [](Parse &p, const Value &) { p.stall_flag = true; }},
    {"--hangup", Takes::nothing, [](Parse &p, const Value &) { p.hangup_flag = true; }},
    {"--link", Takes::path, [](Parse &p, const Value &v) { p.o.link = v.text; }},
    {"--transparent", Takes::nothing, [](Parse &p, const Value &) { p.o.transparent = true; }},
    {"--fifo", Takes::path,
     [](Parse &p, const Value &v) {
         // The same option given twice is caught in parse_options, and a second, different mode
         // option is caught by check_together through the count.
         p.o.fifo = v.text;
         p.o.mode = Mode::fifo;
         ++p.modes;
     }},
    {"--device", Takes::path,
     [](Parse &p, const Value &v) {
         p.o.device = v.text;
         p.o.mode = Mode::device;
         ++p.modes;
     }},
    {"--listen", Takes::path,
     [](Parse &p, const Value &v) {
         p.o.listen = v.text;
         p.o.mode = Mode::listen;
         ++p.modes;
     }},
    {"--receive-buffer", Takes::count,
     [](Parse &p, const Value &v) { p.o.receive_buffer = v.count; }, buffer_range},
    {"--decode", Takes::path,
     [](Parse &p, const Value &v) {
         p.o.decode = v.text;
         p.o.mode = Mode::decode;
         ++p.modes;
     }},
    {"--save-image", Takes::path, [](Parse &p, const Value &v) { p.o.save_image = v.text; }},
    {"--expect-image", Takes::path, [](Parse &p, const Value &v) { p.o.expect_image = v.text; }},
    {"--timeout", Takes::seconds, [](Parse &p, const Value &v) { p.o.timeout = v.number; },
     seconds_range},
    {"--min-pause", Takes::seconds, [](Parse &p, const Value &v) { p.o.min_pause = v.number; },
     pause_range},
    {"--linger", Takes::seconds, [](Parse &p, const Value &v) { p.o.linger = v.number; },
     linger_range},
    {"--stall-for", Takes::seconds, [](Parse &p, const Value &v) { p.o.stall_for = v.number; },
     seconds_range},
    {"--rate", Takes::rate, [](Parse &p, const Value &v) { p.o.rate = v.number; }, rate_range},
    {"--stall-after", Takes::count,
     [](Parse &p, const Value &v) {
         // A byte offset with no stage. check_together refuses --stage --stall on top of it.
         p.o.stall = Place{v.count, std::nullopt};
     },
     count_range},
    {"--hangup-after", Takes::count,
     [](Parse &p, const Value &v) {
         p.o.hangup = Place{v.count, std::nullopt};
     },
     count_range},
    {"--stage", Takes::stage, [](Parse &p, const Value &v) { p.stage = v.stage; }},
    {"--printer-status", Takes::status,
     [](Parse &p, const Value &v) { p.o.held_status = v.status; }},
};

// The options that choose what the sim listens on or reads: one of them, once.
constexpr std::string_view mode_options[] = {"--fifo", "--device", "--listen", "--decode"};

bool chooses_mode(std::string_view name) {
    return std::find(std::begin(mode_options), std::end(mode_options), name) !=
           std::end(mode_options);
}

// Returns nullptr for any name not in the table. The only short form is "-h".
const KnownOption *find_option(std::string_view name) {
    for (const KnownOption &option : known_options)
        if (option.name == name)
            return &option;
    return nullptr;
}

// Checks `text` for what the option takes; returns an error text, or "" when it is fine.
std::string check_value(const KnownOption &option, std::string_view text, Value &value) {
    const std::string name(option.name);
    value.text = text;
    switch (option.takes) {
    case Takes::nothing:
        return {};
    case Takes::path:
        // Only emptiness is checked, so "--fifo=" is refused. --listen's [HOST:]PORT goes through
        // this case too and is not parsed here.
        return text.empty() ? name + " needs a path" : std::string();
    case Takes::seconds:
    // Seconds and rates parse the same way and differ only in the range each option carries.
    case Takes::rate: {
        const auto v = parse_number(text);
        if (!v)
            return name + ": not a number of " + option.range.unit + ": " + std::string(text);
        if (*v < option.range.low || *v > option.range.high)
            return name + " must be between " + range_text(option.range) + ", not " +
                   std::string(text);
        value.number = *v;
        return {};
    }
    case Takes::count: {
        const auto n = parse_count(text);
        if (!n)
            return name + ": not a byte count: " + std::string(text);
        // The count is compared as a double because Range holds doubles. The upper bounds here are
        // far below 2^53, where doubles hold whole numbers exactly.
        if (static_cast<double>(*n) < option.range.low ||
            static_cast<double>(*n) > option.range.high)
            return name + " must be between " + range_text(option.range) + ", not " +
                   std::string(text);
        value.count = *n;
        return {};
    }
    case Takes::stage:
        // An empty result from stage_from_name is what makes the name an error.
        value.stage = stage_from_name(text);
        if (value.stage)
            return {};
        return name + ": not one of prelude, header, blocks, tail, checksum: " + std::string(text);
    case Takes::status:
        // "ready" is not accepted: it is the default and means no status is given.
        if (text == "paper-out")
            value.status = HeldStatus::paper_out;
        else if (text == "offline")
            value.status = HeldStatus::offline;
        else
            return name + ": not one of paper-out, offline: " + std::string(text);
        return {};
    }
    // Reached only for a Takes value outside the cases above.
    return {};
}

// The checks that need the whole command line.
std::string check_together(Parse &p) {
    // The checks run in this order, and only the first failure is reported.
    Options &o = p.o;
    if (p.modes > 1)
        return "choose one of --fifo, --device, --listen and --decode";
    // o.mode is still pty only when no mode option was given.
    if (!o.link.empty() && o.mode != Mode::pty)
        return "--link is for the pseudo-terminal only";
    if (o.transparent && o.mode != Mode::pty)
        return "--transparent is for the pseudo-terminal only";
    // For example, "--hangup --stage tail" sets o.hangup to {nullopt, tail}. Giving both flags or
    // neither with --stage is refused.
    if (p.stage) {
        if (p.stall_flag == p.hangup_flag)
            return "--stage needs exactly one of --stall and --hangup";
        auto &target = p.stall_flag ? o.stall : o.hangup;
        // Set already by --stall-after or --hangup-after.
        if (target)
            return "--stage and a byte count both place the same behaviour";
        target = Place{std::nullopt, p.stage};
    } else if (p.stall_flag || p.hangup_flag) {
        return "--stall and --hangup need --stage (or use --stall-after/--hangup-after)";
    }
    if (o.receive_buffer && o.mode != Mode::listen)
        return "--receive-buffer is for --listen only";
    if (o.stall_for && !o.stall)
        return "--stall-for needs a stall (--stall-after or --stall --stage)";
    // The status is reported only while the sender is held, so it needs a serial device and a
    // stall.
    if (o.held_status != HeldStatus::ready && (o.mode != Mode::device || !o.stall))
        return "--printer-status needs --device and a stall (--stall-after or --stall --stage)";
    if (o.mode == Mode::device && o.hangup)
        return "--device cannot hang up a serial line: hang-ups need a pseudo-terminal, a FIFO or "
               "--listen";
    // A capture is read whole from a file, so pacing, stalls, hang-ups, timeouts and live events
    // have nothing to act on.
    if (o.mode == Mode::decode && (o.rate || o.stall || o.hangup || o.timeout || o.events))
        return "--rate, stalls, hang-ups, --timeout and --events need a live line, not --decode";
    return {};
}

} // namespace

// args holds the arguments after the program's name.
ParsedOptions parse_options(std::span<const std::string_view> args) {
    Parse p;
    auto error = [](std::string message) { return ParsedOptions{std::nullopt, message}; };
    std::vector<std::string_view> modes_given;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inline_value;
        // Only "--" names take an inline value, and the split is at the first "=". "--link=a=b"
        // gives the value "a=b", while "-h=x" is looked up whole and is unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const std::string name(arg);
        const KnownOption *option = find_option(arg);
        if (!option)
            return error("unknown option: " + name);
        // A repeated mode option is refused here by name. Other repeated options simply take the
        // later value.
        if (chooses_mode(option->name)) {
            if (std::find(modes_given.begin(), modes_given.end(), option->name) !=
                modes_given.end())
                return error(name + " is given twice");
            modes_given.push_back(option->name);
        }
        std::string_view text;
        if (option->takes == Takes::nothing) {
            if (inline_value)
                return error(name + " takes no value");
        } else if (inline_value) {
            text = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it looks like an option: "--link
            // --json" makes the link "--json".
            text = args[++i];
        } else {
            return error(name + " needs a value");
        }
        Value value;
        if (std::string e = check_value(*option, text, value); !e.empty())
            return error(e);
        option->apply(p, value);
    }

    // With help or version the cross-option checks are skipped, but unknown options and bad values
    // found in the loop have already been refused.
    if (p.o.help || p.o.version)
        return {p.o, {}};
    if (std::string e = check_together(p); !e.empty())
        return error(e);
    return {p.o, {}};
}

} // namespace printer
