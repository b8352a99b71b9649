// The system's own words for a Win32 error, from FormatMessage.
#include <platform/system_words.h>

namespace Platform {

// FormatMessage allocates the text itself, so it is handed back with LocalFree. When it fails, n
// is 0 and text stays null, which yields "". Trailing CRs, LFs and blanks are trimmed.
std::string SystemWords(DWORD Error) {
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, Error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string words(text ? text : "", text ? n : 0);
    if (text)
        LocalFree(text);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    return words;
}

// CRs are dropped, LFs become blanks and one final full stop is removed. Where the system has no
// words, the number stands in, e.g. 5 gives "error 5".
std::string SystemWordsInALine(DWORD Error) {
    std::string words;
    for (char c : SystemWords(Error))
        if (c != '\r')
            words += c == '\n' ? ' ' : c;
    if (!words.empty() && words.back() == '.')
        words.pop_back();
    return words.empty() ? "error " + std::to_string(Error) : words;
}

} // namespace Platform
