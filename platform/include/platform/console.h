// The console on POSIX descriptors, written so that a vanished or stopped
// terminal cannot hold or stop the program.
#pragma once

#include <platform/terminal.h>

#include <memory>
#include <string>

namespace Platform {

// Writes all of `text`, resuming after signals; write errors are ignored.
// Blocks while the descriptor cannot take it: not for terminals (see below).
void WriteAll(int fd, const std::string &text);

// The console on these two descriptors (the standard ones, or a test's). A
// terminal or pipe among them is written through a non-blocking descriptor
// of the console's own; the descriptors given keep their flags.
std::unique_ptr<TConsole> OpenConsole(int outFd, int errFd);

} // namespace Platform
