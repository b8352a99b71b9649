// A mount namespace of the test's own (as root), with empty tmpfs over the
// folders the test then lays out as the kernel would (/dev, parts of /sys);
// the test's thread goes back to its first namespace when it ends.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class TMountNamespace {
public:
    TMountNamespace() = default;
    TMountNamespace(const TMountNamespace &) = delete;
    TMountNamespace &operator=(const TMountNamespace &) = delete;
    ~TMountNamespace() {
        if (home_ >= 0) {
            EXPECT_EQ(setns(home_, CLONE_NEWNS), 0) << std::strerror(errno);
            close(home_);
        }
    }

    // Whether this process may have one (root may); a test skips without.
    static bool Allowed() { return geteuid() == 0; }

    // Enters the namespace and mounts an empty tmpfs over each of `folders`.
    ::testing::AssertionResult Enter(std::initializer_list<const char *> folders) {
        home_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (home_ < 0)
            return ::testing::AssertionFailure() << "/proc/self/ns/mnt: " << std::strerror(errno);
        if (unshare(CLONE_NEWNS) != 0)
            return ::testing::AssertionFailure() << "unshare: " << std::strerror(errno);
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return ::testing::AssertionFailure() << "private /: " << std::strerror(errno);
        for (const char *folder : folders) {
            std::filesystem::create_directories(folder);
            if (mount("tmpfs", folder, "tmpfs", 0, "mode=755") != 0)
                return ::testing::AssertionFailure() << folder << ": " << std::strerror(errno);
        }
        return ::testing::AssertionSuccess();
    }

private:
    int home_ = -1;
};
