// The simulated printer's --json report, read into dotted paths:
// "transfer.bytes", "fault.offset", "verdict". Values keep their JSON text
// (strings unquoted); a path that is absent reads as "absent". No report at
// all (an empty text) holds no paths.
#pragma once

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

class TReport {
public:
    TReport() = default;
    // Parses the whole text as one value rooted at the empty path. Whitespace after it is allowed;
    // any other trailing text throws. Example: {"transfer":{"bytes":12}} stores "transfer.bytes"
    // as "12".
    explicit TReport(const std::string &json) {
        if (json.empty())
            return;
        size_t at = 0;
        Value(json, at, "");
        Skip(json, at);
        if (at != json.size())
            throw std::runtime_error("trailing text after the report: " + json);
    }

    // A path that was never stored reads as the literal "absent", so Int and Number throw on it
    // and IntOr falls back.
    std::string Text(const std::string &path) const {
        auto it = values_.find(path);
        return it == values_.end() ? "absent" : it->second;
    }
    bool IsNull(const std::string &path) const { return Text(path) == "null"; }
    // strtoll must consume the whole text, so "absent", "null" and "12.5" (parsing stops at '.')
    // all throw.
    long long Int(const std::string &path) const {
        std::string text = Text(path);
        char *end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0')
            throw std::runtime_error(path + " is not an integer: " + text);
        return value;
    }
    // The integer at `path`, or `otherwise` when it is absent, null or not an integer.
    long long IntOr(const std::string &path, long long otherwise) const {
        std::string text = Text(path);
        char *end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 10);
        return text.empty() || *end != '\0' ? otherwise : value;
    }
    // strtod accepts forms such as "1e3" (1000) or "0.25"; the text must be used up entirely.
    double Number(const std::string &path) const {
        std::string text = Text(path);
        char *end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0')
            throw std::runtime_error(path + " is not a number: " + text);
        return value;
    }

private:
    static void Skip(const std::string &s, size_t &at) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
            ++at;
    }
    static void Expect(const std::string &s, size_t &at, char c) {
        Skip(s, at);
        if (at >= s.size() || s[at] != c)
            throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(at) +
                                     " in " + s);
        ++at;
    }
    // Reads one quoted string and leaves `at` just past its closing quote. \n and \t become
    // control characters; any other escaped character is kept as itself, so \" gives a quote.
    static std::string String(const std::string &s, size_t &at) {
        Expect(s, at, '"');
        std::string text;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\' && at + 1 < s.size()) {
                char e = s[++at];
                if (e == 'u' && at + 4 < s.size()) {
                    unsigned code = unsigned(std::stoul(s.substr(at + 1, 4), nullptr, 16));
                    text += code < 0x80 ? char(code) : '?';
                    at += 4;
                } else {
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else {
                text += s[at];
            }
            ++at;
        }
        Expect(s, at, '"');
        return text;
    }
    void Value(const std::string &s, size_t &at, const std::string &path) {
        Skip(s, at);
        if (at >= s.size())
            throw std::runtime_error("report ends early: " + s);
        // Objects recurse with each key joined to the path by a dot. An empty object stores
        // nothing under its path.
        if (s[at] == '{') {
            ++at;
            Skip(s, at);
            if (at < s.size() && s[at] == '}') {
                ++at;
                return;
            }
            for (;;) {
                std::string key = String(s, at);
                Expect(s, at, ':');
                Value(s, at, path.empty() ? key : path + "." + key);
                Skip(s, at);
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                Expect(s, at, '}');
                return;
            }
        }
        // String values are stored without their quotes.
        if (s[at] == '"') {
            values_[path] = String(s, at);
            return;
        }
        // Any other value (a number, true, false or null) is taken as raw text up to the next ',',
        // '}' or ']'. Trailing spaces are trimmed, so "12 }" stores "12".
        size_t start = at;
        while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']')
            ++at;
        values_[path] = s.substr(start, at - start);
        while (!values_[path].empty() && values_[path].back() == ' ')
            values_[path].pop_back();
    }

    // Maps each dotted path to its text. A key repeated at the same path overwrites the earlier
    // value.
    std::map<std::string, std::string> values_;
};
