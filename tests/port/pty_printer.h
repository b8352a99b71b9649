// A pty as the printer on LPT1 (DOSDEV_LPT1), its slave kept open by the test
// between the program's opens; it can say stop and see that the line heard.
#pragma once

#include "../support/pty.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct TPtyPrinter {
    TPty pty;
    int keep = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    TPtyPrinter() { setenv("DOSDEV_LPT1", pty.slave.c_str(), 1); }
    ~TPtyPrinter() { close(keep); }
    TPtyPrinter(const TPtyPrinter &) = delete;
    TPtyPrinter &operator=(const TPtyPrinter &) = delete;

    // Says stop (XOFF) and returns once the line has stopped: the newline sent
    // after it reaches the slave's input only then. Only while the program has
    // the port open, which turns the echo off.
    bool Stop() {
        if (write(pty.master, "\x13\n", 2) != 2)
            return false;
        pollfd p = {keep, POLLIN, 0};
        char seen[8];
        return poll(&p, 1, 2000) > 0 && read(keep, seen, sizeof seen) == 1 && seen[0] == '\n';
    }
};
