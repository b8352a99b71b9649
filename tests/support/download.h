// What a run of the program is given and what it ends with: the environment of
// a download, and the last line of its output.
#pragma once

#include "process.h"

#include <string>

// The environment of a download to `device`, with the terminal front-end.
inline TEnvironment DownloadEnv(const std::string &device) {
    return {{"DOSDEV_LPT1", device}, {"FWDOWNLOAD_FRONTEND", "terminal"}};
}

// The last line of a text (a trailing newline aside): the line a failure or an
// interruption ends stderr with.
inline std::string LastLine(const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The line a failure's message is on: the last line of stderr, or the one
// before the cause that follows it (a cause names the port first: "LPT1 ...",
// or the image's path: "/tmp/fw.bin does not exist", and may go on with more
// lines, such as where printers are).
inline std::string MessageLine(const std::string &text) {
    std::string before;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t colon = line.find(": ");
        const std::string said = colon == std::string::npos ? line : line.substr(colon + 2);
        if (!before.empty() &&
            (said.rfind("LPT", 0) == 0 || said.rfind("COM", 0) == 0 || said.rfind("/", 0) == 0))
            return before;
        before = line;
        at = end + 1;
    }
    return LastLine(text);
}
