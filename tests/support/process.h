// Runs a program as a user would, with its own environment, capturing stdout
// and stderr. The child starts with default signal dispositions and no blocked
// signals, whatever the test runner has; a spawn that fails leaves no pipe open.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

// One variable's value for a child's environment; nullptr removes the variable.
class TEnvValue {
public:
    TEnvValue() = default; // removes, as nullptr does
    TEnvValue(std::nullptr_t) {}
    TEnvValue(const char *value) {
        if (value)
            value_ = value;
    }
    TEnvValue(std::string value) : value_(std::move(value)) {}
    const std::optional<std::string> &Value() const { return value_; }

private:
    std::optional<std::string> value_;
};

// Changes to the test's environment for a child: each entry replaces, adds or
// (with nullptr) removes one variable.
class TEnvironment : public std::map<std::string, TEnvValue> {
public:
    using std::map<std::string, TEnvValue>::map;
    TEnvironment() = default;
    TEnvironment(const std::map<std::string, const char *> &env) : TEnvironment(From(env)) {}
    TEnvironment(const std::map<std::string, std::string> &env) : TEnvironment(From(env)) {}

    // The test's environment with these changes, as "NAME=value" entries.
    std::vector<std::string> Applied() const {
        std::vector<std::string> entries;
        for (char **e = environ; *e; ++e) {
            std::string entry = *e;
            if (!count(entry.substr(0, entry.find('='))))
                entries.push_back(entry);
        }
        for (const auto &[name, value] : *this)
            if (value.Value())
                entries.push_back(name + "=" + *value.Value());
        return entries;
    }

private:
    template <typename Map> static TEnvironment From(const Map &env) {
        TEnvironment changes;
        for (const auto &[name, value] : env)
            changes.emplace(name, TEnvValue(value));
        return changes;
    }
};

class TProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `argv` with the current environment changed by `env`, stdin on
    // /dev/null. Bit n of `closedStreams` starts it with standard descriptor n
    // closed instead (as cron or `cmd <&- >&- 2>&-` would). Throws when it cannot
    // be started.
    TProcess(const std::vector<std::string> &argv, const TEnvironment &env = {},
             unsigned closedStreams = 0) {
        if (argv.empty())
            throw std::runtime_error("spawn: no program");
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        if (pipe2(err, O_CLOEXEC) != 0) {
            int error = errno;
            close(out[0]);
            close(out[1]);
            throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        for (int fd = 0; fd <= 2; ++fd)
            if (closedStreams & (1u << fd))
                posix_spawn_file_actions_addclose(&actions, fd);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> environment = env.Applied();
        std::vector<char *> args, envp;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (auto &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(out[1]);
        close(err[1]);
        if (rc != 0) {
            close(out[0]);
            close(err[0]);
            pid_ = -1;
            throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
        }
        out_ = out[0];
        err_ = err[0];
        fcntl(out_, F_SETFL, O_NONBLOCK); // reading one never waits on the other
        fcntl(err_, F_SETFL, O_NONBLOCK);
        started_ = Clock::now();
    }
    ~TProcess() {
        if (status_ < 0) {
            kill(pid_, SIGKILL);
            Wait(10);
        }
        close(out_);
        close(err_);
    }
    TProcess(const TProcess &) = delete;
    TProcess &operator=(const TProcess &) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const {
        if (status_ < 0)
            kill(pid_, signal);
    }
    bool Running() { return Wait(0) < 0; }

    // Collects output until the process ends; returns its exit status
    // (128 + signal when killed), or -1 after `timeoutSeconds`.
    int Wait(double timeoutSeconds = 30) {
        auto end = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (status_ < 0) {
            int raw = 0;
            if (wait4(pid_, &raw, WNOHANG, &usage_) == pid_) {
                while (Pump(0))
                    ;
                ended_ = Clock::now();
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (Clock::now() >= end)
                return -1;
            Pump(10);
        }
        return status_;
    }
    template <typename Rep, typename Period> int Wait(std::chrono::duration<Rep, Period> timeout) {
        return Wait(std::chrono::duration<double>(timeout).count());
    }

    // Waits until stdout (or stderr) holds `text`; false after `seconds` or when
    // the process ended without it.
    bool WaitFor(const std::string &text, bool onStderr, double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        const std::string &where = onStderr ? errText_ : outText_;
        while (where.find(text) == std::string::npos) {
            if (Clock::now() >= end || !Running())
                return where.find(text) != std::string::npos;
            Pump(5);
        }
        return true;
    }

    // The CPU time (user and system) it used, once it has ended.
    double CpuSeconds() const {
        auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
    }
    // Seconds from the start to the end, once it has ended.
    double Seconds() const { return std::chrono::duration<double>(ended_ - started_).count(); }
    Clock::time_point Ended() const { return ended_; }
    // What the process has written so far.
    const std::string &Out() const {
        Pump(0);
        return outText_;
    }
    const std::string &Err() const {
        Pump(0);
        return errText_;
    }

private:
    // Reads what is there within `ms`; true if anything came.
    bool Pump(int ms) const {
        if (out_ < 0)
            return false;
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(p, 2, ms) <= 0)
            return false;
        bool any = false;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            ssize_t n;
            while ((n = read(p[i].fd, buf, sizeof buf)) > 0) {
                (i == 0 ? outText_ : errText_).append(buf, size_t(n));
                any = true;
            }
        }
        return any;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
    mutable std::string outText_, errText_;
    rusage usage_ = {};
    Clock::time_point started_, ended_;
};
