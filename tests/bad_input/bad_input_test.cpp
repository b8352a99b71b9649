// Images and paths a technician can get wrong: each ends with its message (and
// its cause) and exit status, sends the printer nothing at all when there is no
// image or it cannot be opened, nothing past the prelude when it cannot be
// loaded, and leaves the image file as it was. One table of {name, fixture,
// expected outcome}; each row is a test of its own. With FWD_BAD_INPUT_TABLE
// set, the table of what happened is written to that file once the rows have
// run (the bad-input-table target makes docs/bad-input.md so).
#include "../support/quick_run.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <poll.h>
#include <sys/fanotify.h>

namespace {

constexpr long long kLimit = 32767LL * 5120 + 5119;
const std::string kTooLarge = "Image too large: the transfer header describes at most 167772159 "
                              "bytes, that is 32767 blocks of 5120 and a 5119-byte tail.";
const std::string kProgram = "fwdownload-nopause: ";
const std::string kUsage = "Usage: fwdownload IMAGE"; // the usage's first line, as it is

// What a row's fixture made in the row's folder: the program's arguments and
// what the run needs beside them.
struct TInput {
    std::vector<std::string> args;
    std::string watched = {};     // the image file that must not change ("": none)
    std::string expectImage = {}; // the bytes the printer must get, when it gets the image
    bool asNobody = false;        // run as an ordinary user who may use the port
    std::function<void(std::atomic<bool> &)> helper = {}; // runs beside the download
    std::string needs = {}; // what the row needs and this machine lacks: it is skipped
};
using TFixture = std::function<TInput(const std::string &dir)>;

enum class Sent { Nothing, PreludeOnly, Image };

// How the run must end. "$DIR" in the message stands for the row's folder.
struct TExpected {
    int status;
    std::string message; // a line of stderr after the program's name (the usage's
                         // as it is), "" for a completed run
    Sent sent;
    std::string cause = {}; // the line after the message, after the program's name
};

struct TCase {
    std::string name;
    TFixture fixture;
    TExpected expected;
};

// --- Fixtures -----------------------------------------------------------------

std::string Expand(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find("$DIR")) != std::string::npos;)
        text.replace(at, 4, dir);
    return text;
}

// An image of `size` bytes (sparse zeros past 1 MiB) at `name`, passed as the argument.
TFixture Image(std::string name, long long size, std::uint32_t seed = 1) {
    return [=](const std::string &dir) {
        std::string path = dir + "/" + name;
        WriteFile(path, size > (1 << 20) ? Bytes{} : RandomImage(size_t(size), seed));
        fs::resize_file(path, std::uintmax_t(size));
        return TInput{{path}, path, path};
    };
}

// The argument as given ("$DIR" expanded); no file behind it.
TFixture Argument(std::string text) {
    return [=](const std::string &dir) { return TInput{{Expand(text, dir)}}; };
}

TFixture NoArgument() {
    return [](const std::string &) { return TInput{}; };
}

TFixture QuotedPath() {
    return [](const std::string &dir) {
        std::string small = dir + "/small.bin";
        WriteFile(small, RandomImage(2 * 5120 + 33, 1));
        return TInput{{"\"" + small + "\""}, small};
    };
}

TFixture UnreadableAsNobody() {
    return [](const std::string &dir) {
        chmod(dir.c_str(), 0755); // walked through to the link
        std::string secret = dir + "/secret.bin";
        WriteFile(secret, RandomImage(100, 2));
        chmod(secret.c_str(), 0600);
        TInput in{{secret}, secret};
        in.asNobody = true;
        if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
            in.needs = "root and setpriv";
        return in;
    };
}

// 4000 characters: folders of 200 under the row's folder, then the file.
TFixture LongPath() {
    return [](const std::string &dir) {
        std::string path = dir;
        while (path.size() + 201 < 4000 - 10)
            path += "/" + std::string(200, 'd');
        path += "/" + std::string(4000 - path.size() - 5, 'f') + ".bin";
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, RandomImage(5120 + 1, 4));
        return TInput{{path}, path, path};
    };
}

// A FIFO fed by a writer once the program opens it.
TFixture FedFifo() {
    return [](const std::string &dir) {
        std::string fifo = dir + "/fifo.bin", content = dir + "/fifo-content.bin";
        mkfifo(fifo.c_str(), 0600);
        WriteFile(content, RandomImage(3 * 5120 + 777, 5));
        TInput in{{fifo}, "", content};
        in.helper = [fifo, content](std::atomic<bool> &stop) {
            Bytes bytes = ReadFile(content);
            int fd = -1;
            while (!stop && (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for(1ms);
            if (fd < 0)
                return;
            fcntl(fd, F_SETFL, 0);
            for (size_t at = 0; at < bytes.size();) {
                ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(fd);
        };
        return in;
    };
}

// An image cut short while the program loads it: its first read waits for the
// test (a fanotify permission event), which truncates the file and then lets
// the read go on. Needs CAP_SYS_ADMIN.
TFixture CutWhileLoading() {
    return [](const std::string &dir) {
        std::string path = dir + "/shrinking.bin";
        constexpr size_t fullSize = 3u << 20, cutSize = (1u << 20) + 17;
        WriteFile(path, RandomImage(fullSize, 6));
        int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        if (fd >= 0 &&
            fanotify_mark(fd, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
            close(fd);
            fd = -1;
        }
        TInput in{{path}};
        if (fd < 0) {
            in.needs = "CAP_SYS_ADMIN";
            return in;
        }
        auto watch = std::shared_ptr<int>(new int(fd), [](int *w) {
            close(*w);
            delete w;
        });
        in.helper = [watch, path](std::atomic<bool> &stop) {
            bool cut = false;
            while (!stop) {
                pollfd p = {*watch, POLLIN, 0};
                if (poll(&p, 1, 5) <= 0)
                    continue;
                alignas(fanotify_event_metadata) char buffer[4096];
                ssize_t n = read(*watch, buffer, sizeof buffer);
                auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
                for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                    if (!cut)
                        cut = truncate(path.c_str(), off_t(cutSize)) == 0;
                    fanotify_response allow = {event->fd, FAN_ALLOW};
                    (void)!write(*watch, &allow, sizeof allow);
                    close(event->fd);
                }
            }
        };
        return in;
    };
}

const std::string kOdd = "fw %s%n%x \xC3\xBC\xFF.bin";

const std::vector<TCase> kCases = {
    {"missing file",
     Argument("$DIR/missing.bin"),
     {1, "Cannot open file $DIR/missing.bin.", Sent::Nothing, "$DIR/missing.bin does not exist"}},
    {"a directory",
     Argument("$DIR"),
     {1, "Cannot open file $DIR.", Sent::Nothing, "$DIR is a directory"}},
    {"no read permission (run as nobody)",
     UnreadableAsNobody(),
     {1, "Cannot open file $DIR/secret.bin.", Sent::Nothing, "$DIR/secret.bin: permission denied"}},
    {"empty path", Argument(""), {2, kUsage, Sent::Nothing}},
    {"blank path", Argument(" \t"), {2, kUsage, Sent::Nothing}},
    {"no argument", NoArgument(), {2, kUsage, Sent::Nothing}},
    {"quoted path (quotes are part of the name)",
     QuotedPath(),
     {1, "Cannot open file \"$DIR/small.bin\"", Sent::Nothing}},
    {"path of 4000 characters", LongPath(), {0, "", Sent::Image}},
    {"path with % and non-ASCII bytes", Image(kOdd, 5120, 3), {0, "", Sent::Image}},
    {"missing path with % and non-ASCII bytes",
     Argument("$DIR/" + kOdd + ".missing"),
     {1, "Cannot open file $DIR/" + kOdd + ".missing.", Sent::Nothing}},
    {"zero-byte image", Image("empty.bin", 0), {0, "", Sent::Image}},
    {"image at the size limit (sparse)", Image("at-limit.bin", kLimit), {0, "", Sent::Image}},
    {"image one byte over the limit",
     Image("over-limit.bin", kLimit + 1),
     {1, kTooLarge, Sent::PreludeOnly}},
    {"/dev/zero", Argument("/dev/zero"), {1, kTooLarge, Sent::PreludeOnly}},
    {"a FIFO fed by a writer", FedFifo(), {0, "", Sent::Image}},
    {"image cut short while it loads",
     CutWhileLoading(),
     {1, "File $DIR/shrinking.bin changed while it was being read.", Sent::PreludeOnly}},
};

// --- Running a row --------------------------------------------------------------

struct TResult {
    std::string dir, argument, needs; // needs: set when skipped
    bool given = false;               // an argument was given
    bool watched = false, unchanged = true;
    int status = -1;
    std::string said, out, json; // said: the message and its cause, or the usage's first line
    TReport report;
};

struct TFileState {
    std::int64_t mtime = 0, size = -1;
    std::uint64_t hash = 0;
    bool operator==(const TFileState &) const = default;
};

TFileState StateOf(const std::string &path) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    return {std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size,
            S_ISREG(st.st_mode) ? HashFile(path) : 0};
}

// The rows' results by row, for the table.
std::map<size_t, TResult> &Results() {
    static std::map<size_t, TResult> results;
    return results;
}

class BadInput : public ::testing::TestWithParam<size_t> {
protected:
    TTempDir dir_{"fwd-bad"};
};

// What stderr says of the outcome: the program's lines (the message and its
// cause), or the usage's first line.
std::string Said(const std::string &err, bool usage) {
    std::istringstream lines(err);
    std::string line, said;
    while (std::getline(lines, line)) {
        if (usage)
            return line;
        if (line.rfind(kProgram, 0) == 0 && line.find("progress:") == std::string::npos)
            said += (said.empty() ? "" : "\n") + line;
    }
    return said;
}

TEST_P(BadInput, EndsAsDocumentedAndSendsNothingItShouldNot) {
    const TCase &c = kCases[GetParam()];
    const std::string d = dir_.Path().string();
    const TInput in = c.fixture(d);
    TResult &r = Results()[GetParam()];
    r.dir = d;
    r.given = !in.args.empty();
    r.argument = r.given ? in.args[0] : "";
    r.watched = !in.watched.empty();
    if (!in.needs.empty()) {
        r.needs = in.needs;
        GTEST_SKIP() << "needs " << in.needs;
    }
    const TFileState before = r.watched ? StateOf(in.watched) : TFileState();

    std::string link = dir_ / "lp";
    std::vector<std::string> simArgs = {"--link", link, "--min-pause", "0", "--linger", "0"};
    if (c.expected.sent == Sent::Image)
        simArgs.insert(simArgs.end(), {"--expect-image", in.expectImage});
    TPrinterSim sim(SimArgs(simArgs));
    const std::string device = sim.Ready();
    ASSERT_FALSE(device.empty()) << "the sim did not start";
    std::vector<std::string> argv = {FWDOWNLOAD_NOPAUSE};
    if (in.asNobody) {
        chmod(device.c_str(), 0666);
        argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                FWDOWNLOAD_NOPAUSE};
    }
    argv.insert(argv.end(), in.args.begin(), in.args.end());
    std::atomic<bool> stop{false};
    std::thread helper;
    if (in.helper)
        helper = std::thread(in.helper, std::ref(stop));
    {
        TProcess run(argv, QuickDownloadEnv(link));
        r.status = run.Wait(120);
        stop = true;
        if (helper.joinable())
            helper.join();
        if (r.status == 0)
            sim.Finish(60);
        else
            sim.Stop();
        r.said = Said(run.Err(), c.expected.message == kUsage);
        r.out = run.Out();
        r.report = sim.Report();
        r.json = sim.Json();
    }
    r.unchanged = !r.watched || StateOf(in.watched) == before;

    EXPECT_TRUE(r.unchanged) << "the image file was modified";
    EXPECT_EQ(r.status, c.expected.status);
    if (c.expected.message == kUsage) {
        EXPECT_EQ(r.said, kUsage);
    } else if (!c.expected.message.empty()) {
        std::string said = kProgram + Expand(c.expected.message, d);
        if (!c.expected.cause.empty())
            said += "\n" + kProgram + Expand(c.expected.cause, d);
        EXPECT_EQ(r.said.substr(0, said.size()), said);
    }
    if (c.expected.sent == Sent::Nothing) {
        EXPECT_EQ(r.report.IntOr("connections", -1), 0) << r.json;
    } else if (c.expected.sent == Sent::PreludeOnly) {
        EXPECT_EQ(r.report.IntOr("connections", -1), 1) << r.json;
        EXPECT_EQ(r.report.IntOr("prelude.bytes", -1), 5) << r.json;
        EXPECT_EQ(r.report.IntOr("transfer.bytes", -1), 0) << r.json;
    } else {
        EXPECT_EQ(r.report.Text("verdict"), "verified") << r.json;
    }
}

// A row's name as a test's: "image cut short while it loads" is ImageCutShortWhileItLoads.
std::string RowName(const ::testing::TestParamInfo<size_t> &row) {
    std::string name;
    bool upper = true;
    for (char ch : kCases[row.param].name) {
        const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        if (word)
            name += upper ? char(std::toupper(ch)) : ch;
        upper = !word;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::Range(size_t{0}, kCases.size()), RowName);

// --- The table of docs/bad-input.md -------------------------------------------

// How a path shows in the table: the row's folder as $DIR, a long run of one
// character shortened, bytes outside ASCII as \xNN.
std::string Shown(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "$DIR");
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i])
            ++run;
        if (run > 12) {
            shown += std::string(3, char(c)) + "…(" + std::to_string(run) + "×)";
            i += run - 1;
        } else if (c >= 0x80 || c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            shown += esc;
        } else if (c == '|' || c == '`') {
            shown += std::string("\\") + char(c);
        } else {
            shown += char(c);
        }
    }
    return shown;
}

std::string RecordOf(const TResult &r) {
    if (!r.needs.empty())
        return "—";
    if (r.report.Text("verdict") == "verified")
        return "the whole image, verified (" + r.report.Text("image_size") + " bytes)";
    return std::to_string(r.report.IntOr("connections", -1)) + " connection(s), prelude " +
           std::to_string(r.report.IntOr("prelude.bytes", -1)) + " bytes, transfer " +
           std::to_string(r.report.IntOr("transfer.bytes", -1)) + " bytes";
}

std::string Table() {
    std::string table =
        "# Bad input\n\n"
        "What `fwdownload IMAGE` does with images and paths that are wrong or odd, "
        "as observed by `tests/bad_input/bad_input_test` (made by the `bad-input-table` "
        "target; do not edit). `$DIR` is the test's temporary folder. \"printer got\" is "
        "the simulated printer's record; an image that cannot be opened is found out before "
        "anything is sent.\n\n"
        "| case | argument | exit | stderr's message and cause / stdout | printer got | "
        "image file |\n|---|---|---|---|---|---|\n";
    for (const auto &[row, r] : Results()) {
        const bool skipped = !r.needs.empty();
        std::string argument = r.given ? "`" + Shown(r.argument, r.dir) + "`" : "(none)";
        std::string said = skipped         ? "skipped: needs " + r.needs
                           : r.status == 0 ? Shown(r.out, r.dir)
                                           : "`" + Shown(r.said, r.dir) + "`";
        for (size_t at; (at = said.find("\\x0A")) != std::string::npos;)
            said.replace(at, 4, " ");
        table += "| " + kCases[row].name + " | " + argument + " | " +
                 (skipped ? "—" : std::to_string(r.status)) + " | " + said + " | " + RecordOf(r) +
                 " | " +
                 (!r.watched    ? "—"
                  : r.unchanged ? "unchanged"
                                : "MODIFIED") +
                 " |\n";
    }
    return table;
}

class TTableWriter : public ::testing::Environment {
public:
    void TearDown() override {
        const char *path = std::getenv("FWD_BAD_INPUT_TABLE");
        if (path == nullptr || *path == '\0')
            return;
        if (Results().size() != kCases.size()) {
            std::fprintf(stderr, "bad_input_test: %zu of %zu rows ran; %s not written\n",
                         Results().size(), kCases.size(), path);
            return;
        }
        std::ofstream file(path);
        file << Table();
        if (!file.flush())
            std::fprintf(stderr, "bad_input_test: cannot write %s\n", path);
    }
};

const auto *const kTableWriter = ::testing::AddGlobalTestEnvironment(new TTableWriter);

} // namespace
