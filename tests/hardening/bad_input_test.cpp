// Images and paths a technician can get wrong: each ends with its message and
// exit status, sends the printer nothing past the prelude when the image cannot
// be loaded, and leaves the image file as it was. With FWD_BAD_INPUT_TABLE set,
// the table of what happened is written to that file (the bad-input-table
// target makes docs/bad-input.md so).
#include "harness.h"

#include <atomic>
#include <functional>
#include <fstream>
#include <poll.h>
#include <sys/fanotify.h>

namespace hardening {
namespace {

constexpr long long kLimit = 32767LL * 5120 + 5119;
const std::string kTooLarge = "Image too large: the transfer header describes at most 167772159 "
                              "bytes, that is 32767 blocks of 5120 and a 5119-byte tail.";
const std::string kProgram = "fwdownload-nopause: ";

enum class Sent { PreludeOnly, Image };

struct TCase {
    std::string name;
    std::vector<std::string> args; // the program's arguments
    std::string watched;           // the image file that must not change ("": none)
    std::string expectImage;       // the bytes the printer must get, for Sent::Image
    int status = 1;
    std::string message; // stderr's last line, or "" for a completed download
    Sent sent = Sent::PreludeOnly;
    bool asNobody = false;
    std::function<void(std::atomic<bool> &)> helper = {}; // runs beside the download
    std::string needs = {}; // what the case needs and this machine lacks: it is skipped
};

struct TResult {
    int status = -1;
    std::string lastLine, out, problems;
    TReport report;
    bool skipped = false, unchanged = true;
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

class BadInput : public ::testing::Test {
protected:
    TResult Run(const TCase &c, const std::string &id) {
        TResult r;
        if (!c.needs.empty()) {
            r.skipped = true;
            return r;
        }
        TFileState before = c.watched.empty() ? TFileState() : StateOf(c.watched);
        std::string json;
        std::string link = dir_ / ("lp-" + id);
        std::vector<std::string> simArgs = {"--link", link, "--min-pause", "0", "--linger", "0"};
        if (!c.expectImage.empty())
            simArgs.insert(simArgs.end(), {"--expect-image", c.expectImage});
        TPrinterSim sim(SimArgs(simArgs));
        std::string device = sim.Ready();
        if (device.empty()) {
            r.problems = "the sim did not start";
            return r;
        }
        std::vector<std::string> argv = {FWDOWNLOAD_NOPAUSE};
        if (c.asNobody) {
            // The program as an ordinary user who may use the port.
            chmod(device.c_str(), 0666);
            argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    FWDOWNLOAD_NOPAUSE};
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto env = QuickDownloadEnv(link);
        std::atomic<bool> stop{false};
        std::thread helper;
        if (c.helper)
            helper = std::thread(c.helper, std::ref(stop));
        {
            TProcess run(argv, env);
            r.status = run.Wait(120);
            stop = true;
            if (helper.joinable())
                helper.join();
            if (r.status == 0)
                sim.Finish(60);
            else
                sim.Stop();
            r.lastLine = LastLine(run.Err());
            r.out = run.Out();
            r.report = sim.Report();
            json = sim.Json();
        }
        if (!c.watched.empty() && !(StateOf(c.watched) == before)) {
            r.unchanged = false;
            r.problems += " the image file was modified;";
        }

        if (r.status != c.status)
            r.problems += " exit " + std::to_string(r.status) + ";";
        if (!c.message.empty() && r.lastLine != kProgram + c.message)
            r.problems += " message [" + r.lastLine + "];";
        bool prelude = r.report.IntOr("connections", -1) == 1 &&
                       r.report.IntOr("prelude.bytes", -1) == 5 &&
                       r.report.IntOr("transfer.bytes", -1) == 0;
        bool verified = r.report.Text("verdict") == "verified";
        if (c.sent == Sent::PreludeOnly && !prelude)
            r.problems += " the printer got more or less than the prelude: " + json + ";";
        if (c.sent == Sent::Image && !verified)
            r.problems += " the image did not verify: " + json + ";";
        return r;
    }

    TTempDir dir_{"fwd-bad"};
};

// How a path shows in the table: the test's folder as $DIR, a long run of one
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
    if (r.skipped)
        return "—";
    if (r.report.Text("verdict") == "verified")
        return "the whole image, verified (" + r.report.Text("image_size") + " bytes)";
    return std::to_string(r.report.IntOr("connections", -1)) + " connection(s), prelude " +
           std::to_string(r.report.IntOr("prelude.bytes", -1)) + " bytes, transfer " +
           std::to_string(r.report.IntOr("transfer.bytes", -1)) + " bytes";
}

TEST_F(BadInput, EachEndsAsDocumentedAndSendsNothingItShouldNot) {
    const std::string d = dir_.Path().string();
    chmod(d.c_str(), 0755); // the unprivileged case walks through it to the link

    std::string small = dir_ / "small.bin";
    WriteFile(small, RandomImage(2 * 5120 + 33, 1));
    std::string secret = dir_ / "secret.bin";
    WriteFile(secret, RandomImage(100, 2));
    chmod(secret.c_str(), 0600);
    std::string empty = dir_ / "empty.bin";
    WriteFile(empty, {});
    std::string odd = dir_ / "fw %s%n%x \xC3\xBC\xFF.bin";
    WriteFile(odd, RandomImage(5120, 3));
    std::string atLimit = dir_ / "at-limit.bin", overLimit = dir_ / "over-limit.bin";
    WriteFile(atLimit, {});
    fs::resize_file(atLimit, kLimit);
    WriteFile(overLimit, {});
    fs::resize_file(overLimit, kLimit + 1);
    // 4000 characters: folders of 200 under the test's folder, then the file.
    std::string longPath = d;
    while (longPath.size() + 201 < 4000 - 10)
        longPath += "/" + std::string(200, 'd');
    longPath += "/" + std::string(4000 - longPath.size() - 5, 'f') + ".bin";
    fs::create_directories(fs::path(longPath).parent_path());
    WriteFile(longPath, RandomImage(5120 + 1, 4));
    EXPECT_EQ(longPath.size(), 4000u);

    // A FIFO fed by a writer once the program opens it.
    std::string fifo = dir_ / "fifo.bin", fifoBytes = dir_ / "fifo-content.bin";
    mkfifo(fifo.c_str(), 0600);
    WriteFile(fifoBytes, RandomImage(3 * 5120 + 777, 5));
    auto feedFifo = [fifo, fifoBytes](std::atomic<bool> &stop) {
        Bytes bytes = ReadFile(fifoBytes);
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

    // An image cut short while the program loads it: its first read waits for
    // the test (a fanotify permission event), which truncates the file and then
    // lets the read go on. Needs CAP_SYS_ADMIN.
    std::string shrinking = dir_ / "shrinking.bin";
    const size_t fullSize = 3u << 20, cutSize = (1u << 20) + 17;
    WriteFile(shrinking, RandomImage(fullSize, 6));
    int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
    if (watch >= 0 &&
        fanotify_mark(watch, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, shrinking.c_str()) != 0) {
        close(watch);
        watch = -1;
    }
    auto cutOnFirstRead = [watch, shrinking, cutSize](std::atomic<bool> &stop) {
        bool cut = false;
        while (!stop) {
            pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t n = read(watch, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                if (!cut)
                    cut = truncate(shrinking.c_str(), off_t(cutSize)) == 0;
                fanotify_response allow = {event->fd, FAN_ALLOW};
                (void)!write(watch, &allow, sizeof allow);
                close(event->fd);
            }
        }
    };

    std::vector<TCase> cases = {
        {"missing file",
         {d + "/missing.bin"},
         "",
         "",
         1,
         "Cannot open file " + d + "/missing.bin."},
        {"a directory", {d}, "", "", 1, "Cannot open file " + d + "."},
        {"no read permission (run as nobody)",
         {secret},
         secret,
         "",
         1,
         "Cannot open file " + secret + ".",
         Sent::PreludeOnly,
         true,
         {},
         geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ? "root and setpriv" : ""},
        {"empty path", {""}, "", "", 1, "Cannot open file "},
        {"no argument", {}, "", "", 1, "Cannot open file "},
        {"quoted path (quotes are part of the name)",
         {"\"" + small + "\""},
         small,
         "",
         1,
         "Cannot open file \"" + small + "\""},
        {"path of 4000 characters", {longPath}, longPath, longPath, 0, "", Sent::Image},
        {"path with % and non-ASCII bytes", {odd}, odd, odd, 0, "", Sent::Image},
        {"missing path with % and non-ASCII bytes",
         {odd + ".missing"},
         "",
         "",
         1,
         "Cannot open file " + odd + ".missing."},
        {"zero-byte image", {empty}, empty, empty, 0, "", Sent::Image},
        {"image at the size limit (sparse)", {atLimit}, atLimit, atLimit, 0, "", Sent::Image},
        {"image one byte over the limit", {overLimit}, overLimit, "", 1, kTooLarge},
        {"/dev/zero", {"/dev/zero"}, "", "", 1, kTooLarge},
        {"a FIFO fed by a writer", {fifo}, "", fifoBytes, 0, "", Sent::Image, false, feedFifo},
        {"image cut short while it loads",
         {shrinking},
         "",
         "",
         1,
         "File " + shrinking + " changed while it was being read.",
         Sent::PreludeOnly,
         false,
         cutOnFirstRead,
         watch < 0 ? "CAP_SYS_ADMIN" : ""},
    };

    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<TResult> results = RunAll(
        order, [&](size_t i) { return Run(cases[i], std::to_string(i)); }, 3);
    if (watch >= 0)
        close(watch);

    std::string table =
        "# Bad input\n\n"
        "What `fwdownload IMAGE` does with images and paths that are wrong or odd, "
        "as observed by `tests/hardening/bad_input_test` (made by the `bad-input-table` "
        "target; do not edit). `$DIR` is the test's temporary folder. Each run sends the "
        "prelude to the simulated printer first; \"printer got\" is its record.\n\n"
        "| case | argument | exit | last line of stderr / stdout | printer got | "
        "image file |\n|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase &c = cases[i];
        TResult &r = results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.problems, "") << c.name;
        std::string argument = c.args.empty() ? "(none)" : "`" + Shown(c.args[0], d) + "`";
        std::string said = r.skipped       ? "skipped: needs " + c.needs
                           : r.status == 0 ? Shown(r.out, d)
                                           : "`" + Shown(r.lastLine, d) + "`";
        for (size_t at; (at = said.find("\\x0A")) != std::string::npos;)
            said.replace(at, 4, " ");
        table += "| " + c.name + " | " + argument + " | " +
                 (r.skipped ? "—" : std::to_string(r.status)) + " | " + said + " | " + RecordOf(r) +
                 " | " +
                 (c.watched.empty() ? "—"
                  : r.unchanged     ? "unchanged"
                                    : "MODIFIED") +
                 " |\n";
    }
    if (const char *path = std::getenv("FWD_BAD_INPUT_TABLE"); path && *path) {
        std::ofstream file(path);
        file << table;
        EXPECT_TRUE(file.flush()) << "cannot write " << path;
    }
}

} // namespace
} // namespace hardening
