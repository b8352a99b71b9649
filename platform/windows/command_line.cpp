/*
 * Returns a command line without the program's name, whether quoted or bare, and without the
 * blanks around it; a null line gives an empty tail.
 */
#include "command_line.h"

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string Platform::CommandLineTail(const char *line) {
    const char *p = line ? line : "";
    while (Blank(*p))
        ++p;
    if (*p == '"') {
        for (++p; *p && *p != '"'; ++p) {
        }
        if (*p == '"')
            ++p;
    } else {
        while (*p && !Blank(*p))
            ++p;
    }
    while (Blank(*p))
        ++p;
    std::string tail = p;
    // Only quotes that wrap the whole tail are removed: "a b" gives a b, while "a" "b" has a quote
    // inside and is kept as written.
    if (tail.size() >= 2 && tail.front() == '"' && tail.find('"', 1) == tail.size() - 1)
        tail = tail.substr(1, tail.size() - 2);
    return tail;
}
