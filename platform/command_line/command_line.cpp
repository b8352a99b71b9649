#include <platform/command_line.h>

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
    // One quoted string, perhaps with blanks after it (some launchers add one).
    size_t end = tail.find_last_not_of(" \t");
    if (end != std::string::npos && end >= 1 && tail.front() == '"' && tail[end] == '"' &&
        tail.find('"', 1) == end)
        return tail.substr(1, end - 1);
    // Blanks after an unquoted tail ("--list >ports.txt" in cmd leaves one):
    // Windows drops them from a file name anyway.
    tail.erase(end == std::string::npos ? 0 : end + 1);
    return tail;
}
