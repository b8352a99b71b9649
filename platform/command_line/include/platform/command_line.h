// The command-line tail that the start-up hands to the entry routine.
#pragma once

#include <string>

namespace Platform {

// The process command line without the program name (up to its closing quote
// if it begins with one, else up to the first blank or tab) and the blanks and
// tabs around that; the rest is kept as it is. Windows quotes a path that
// holds a blank (Explorer's drag-and-drop, every shell) and no file name can
// contain '"', so a tail that is one double-quoted string, with nothing but
// blanks and tabs after it, is taken without its quotes and those blanks.
// Blanks and tabs after an unquoted tail are dropped (cmd leaves one before a
// redirection or '&'; Windows drops them from a file name anyway).
std::string CommandLineTail(const char *CommandLine);

} // namespace Platform
