// Lines for a terminal or a log, written so that neither a vanished terminal
// nor a hostile file name can do harm.
#pragma once

#include <memory>
#include <string>

namespace Platform {

class TConsole;

// Control characters (a newline or an escape sequence in a file name, say)
// become \xNN: shown, not obeyed.
std::string Printable(const std::string &text);

// Writes all of `text`, resuming after signals; write errors are ignored.
void WriteAll(int fd, const std::string &text);

// The console on these two descriptors (the standard ones, or a test's).
std::unique_ptr<TConsole> OpenConsole(int outFd, int errFd);

} // namespace Platform
