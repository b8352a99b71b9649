// Fuzz target for the port list's texts (fwdownload --list), where what a device says reaches a
// terminal: the input's first byte is a length limit, the rest a device's text. SafeText must
// give printable ASCII within its limit that reads back as the bytes whenever it is not cut;
// ShellSetting must give a setting a shell reads back as the value; DeviceIdText must give
// printable ASCII whatever the ID holds.
#include <platform/port_list.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fault(const char *what, std::string_view raw, const std::string &text) {
    std::fprintf(stderr, "port_list_text_fuzz: %s: %zu bytes -> \"%s\"\n", what, raw.size(),
                 text.c_str());
    std::abort();
}

bool Printable(const std::string &text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// \xNN (two hex digits) at `text[i]`, the backslash's position; advances `i` past it.
std::optional<char> HexEscape(std::string_view text, std::size_t &i) {
    if (i + 3 >= text.size() || text[i + 1] != 'x')
        return std::nullopt;
    const int high = HexDigit(text[i + 2]), low = HexDigit(text[i + 3]);
    if (high < 0 || low < 0)
        return std::nullopt;
    i += 3;
    return static_cast<char>(high * 16 + low);
}

// SafeText's escapes undone; nullopt for a text it could not have written.
std::optional<std::string> Unescaped(std::string_view text) {
    std::string raw;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            raw += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const char named = text[i + 1];
        const char *from = "\\nrte", *to = "\\\n\r\t\x1B";
        if (const char *at = std::char_traits<char>::find(from, 5, named)) {
            raw += to[at - from];
            ++i;
        } else if (auto byte = HexEscape(text, i)) {
            raw += *byte;
        } else {
            return std::nullopt;
        }
    }
    return raw;
}

// What a POSIX shell makes of `word`: plain, '...' (with '\'' for a quote) or $'...' (with
// \\, \' and \xNN); nullopt for anything else.
std::optional<std::string> ShellWord(std::string_view word) {
    std::string value;
    std::size_t i = 0;
    while (i < word.size()) {
        if (word.compare(i, 2, "$'") == 0) {
            for (i += 2; i < word.size() && word[i] != '\''; ++i) {
                if (word[i] != '\\') {
                    value += word[i];
                } else if (i + 1 < word.size() && (word[i + 1] == '\\' || word[i + 1] == '\'')) {
                    value += word[++i];
                } else if (auto byte = HexEscape(word, i)) {
                    value += *byte;
                } else {
                    return std::nullopt;
                }
            }
            if (i++ >= word.size())
                return std::nullopt;
        } else if (word[i] == '\'') {
            const std::size_t close = word.find('\'', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            value += word.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (word[i] == '\\' && i + 1 < word.size()) {
            value += word[i + 1];
            i += 2;
        } else if (word[i] == '"' || word[i] == '$' || word[i] == '`' || word[i] == ' ' ||
                   word[i] == '\\') {
            return std::nullopt; // would mean something else to a shell, unquoted
        } else {
            value += word[i++];
        }
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t limit = data[0];
    const std::string_view raw(reinterpret_cast<const char *>(data + 1), size - 1);

    const std::string safe = Platform::SafeText(raw, limit);
    if (!Printable(safe))
        Fault("SafeText is not printable", raw, safe);
    // Cut: "..." after at most `limit` characters; a text that fits is never longer.
    const bool cut = safe.size() >= 3 && safe.compare(safe.size() - 3, 3, "...") == 0 &&
                     (safe.size() > limit || Unescaped(safe) != std::string(raw));
    if (safe.size() > limit + (cut ? 3 : 0))
        Fault("SafeText is longer than its limit", raw, safe);
    if (!cut && Unescaped(safe) != std::string(raw))
        Fault("SafeText does not read back as the bytes", raw, safe);
    if (cut) {
        const auto kept = Unescaped(std::string_view(safe).substr(0, safe.size() - 3));
        if (!kept || raw.substr(0, kept->size()) != *kept)
            Fault("SafeText cut is not the bytes' beginning", raw, safe);
    }

    const std::string setting = Platform::ShellSetting("DOSDEV_LPT1", raw);
    if (!Printable(setting))
        Fault("ShellSetting is not printable", raw, setting);
    if (setting.compare(0, 12, "DOSDEV_LPT1=") != 0 ||
        ShellWord(std::string_view(setting).substr(12)) != std::string(raw))
        Fault("ShellSetting does not read back as the value", raw, setting);

    const std::string who = Platform::DeviceIdText(raw);
    if (!Printable(who))
        Fault("DeviceIdText is not printable", raw, who);
    return 0;
}
