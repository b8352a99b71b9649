// A genuine crash (a bad access, abort()) cannot unwind to the port's closing;
// the program still dies of its signal, and the tty it had made byte-exact and
// exclusive is put back as it was found.
#include "../support/pty.h"
#include "../support/quick_run.h"

#include <platform/interrupt.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <windows.h>

namespace {

struct TCrash {
    const char *name;
    int signal;
    void (*crash)();
};

// A store into a read-only page: a genuine fault, where a null pointer would be
// undefined behaviour that a sanitizer build reports before any fault.
void BadAccess() {
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
}

void Abort() {
    std::abort();
}

TEST(CrashCleanup, AFaultPutsTheTtyBackAndDiesOfItsSignal) {
    const TCrash crashes[] = {{"bad access", SIGSEGV, BadAccess}, {"abort()", SIGABRT, Abort}};
    for (const TCrash &c : crashes) {
        SCOPED_TRACE(c.name);
        TPty pty;
        int tty = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        termios found = {};
        ASSERT_EQ(tcgetattr(tty, &found), 0);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            Platform::InstallSignalHandlers();
            HANDLE port = CreateFileA(pty.slave.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (port == INVALID_HANDLE_VALUE)
                _exit(99);
            c.crash();
            _exit(98);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        ASSERT_TRUE(WIFSIGNALED(raw)) << "exit status " << WEXITSTATUS(raw);
        EXPECT_EQ(WTERMSIG(raw), c.signal);

        termios left = {};
        ASSERT_EQ(tcgetattr(tty, &left), 0);
        EXPECT_EQ(left.c_oflag, found.c_oflag);
        EXPECT_EQ(left.c_lflag, found.c_lflag);
        int exclusive = -1;
        ASSERT_EQ(ioctl(tty, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        close(tty);
    }
}

} // namespace
