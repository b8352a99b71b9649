// Fuzz target for the Windows programs' command-line tail (platform/command_line/command_line.cpp,
// plain C++, built here on its own): the input is the process's command line. The tail is a
// piece of the line as it stands, and it never begins with the blanks that follow the program's
// name, except inside the quotes it takes off.
#include <platform/command_line.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fault(const char *what, const std::string &line, const std::string &tail) {
    std::fprintf(stderr, "command_line_fuzz: %s: \"%s\" -> \"%s\"\n", what, line.c_str(),
                 tail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The system hands a string: it ends at the first NUL.
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();
    const std::string tail = Platform::CommandLineTail(line.c_str());
    if (line.find(tail) == std::string::npos)
        Fault("the tail is not a piece of the line", line, tail);
    const std::string quoted = "\"" + tail + "\"";
    const bool unquoted = line.find(quoted) != std::string::npos;
    if (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t') && !unquoted)
        Fault("the tail begins with a blank", line, tail);
    // Written back after a program's name, a tail without quotes is read as itself, less the
    // blanks at its end (a tail taken out of quotes may keep some; an unquoted one drops them).
    if (tail.find('"') == std::string::npos && !tail.empty() && tail.front() != ' ' &&
        tail.front() != '\t' &&
        Platform::CommandLineTail(("prog " + tail).c_str()) !=
            tail.substr(0, tail.find_last_not_of(" \t") + 1))
        Fault("the tail after a program's name reads otherwise", line, tail);
    return 0;
}
