// The texts of the port list, shared by both systems: escaping what devices
// say, the IEEE 1284 device ID, the list and the short cause.
#include <platform/port_list.h>

#include <cctype>
#include <cstdio>

namespace Platform {

namespace {

std::string Hex(unsigned char byte) {
    char text[5];
    // Four characters plus the terminator, e.g. byte 0x07 becomes \x07.
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// Backslash is doubled so every escape stays unambiguous. Common control bytes get C-style escapes
// (ESC as \e), other printable ASCII passes as is, and anything else becomes hex.
std::string EscapedByte(unsigned char byte) {
    switch (byte) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case 0x1B:
        return "\\e";
    default:
        if (byte >= 0x20 && byte < 0x7F)
            return std::string(1, char(byte));
        return Hex(byte);
    }
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // Only the prefix's length of text is uppercased, so "hp laserjet" starts with "HP".
    return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// Who is on a port in a few words, for the cause line: the maker and model
// without the serial number, else the kind of port.
std::string ShortWho(const TPortEntry &Port) {
    // With no ", serial " in Who, find gives npos and all of Who is kept. An empty Who falls back
    // to the port's kind.
    std::string who = Port.Who.substr(0, Port.Who.find(", serial "));
    return who.empty() ? Port.Kind : who;
}

const std::size_t kCauseLines = 4; // ports named in the cause; --list shows them all

} // namespace

// Escapes are never split. A piece that would pass Limit ends the text with "...", so the result
// can exceed Limit by three; e.g. Limit 4 and "ab\n\n" give ab\n... .
std::string SafeText(std::string_view Raw, std::size_t Limit) {
    std::string safe;
    for (std::size_t i = 0; i < Raw.size(); ++i) {
        std::string piece = EscapedByte(static_cast<unsigned char>(Raw[i]));
        if (safe.size() + piece.size() > Limit)
            return safe + "...";
        safe += piece;
    }
    return safe;
}

std::string ShellSetting(std::string_view Name, std::string_view Value) {
    // Letters, digits and /._+-:@%,= go unquoted, and other printable ASCII goes in single quotes
    // with each quote written '\''. Anything else uses $'...' with hex escapes. An empty value is
    // not plain, so it gives Name=''.
    bool plain = !Value.empty(), printable = true;
    for (char c : Value) {
        auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && std::string_view("/._+-:@%,=").find(c) == std::string_view::npos)
            plain = false;
        if (byte < 0x20 || byte >= 0x7F)
            printable = false;
    }
    std::string setting = std::string(Name) + "=";
    if (plain)
        return setting + std::string(Value);
    if (printable) {
        setting += '\'';
        for (char c : Value)
            setting += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return setting + '\'';
    }
    setting += "$'";
    for (char c : Value) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\')
            setting += std::string("\\") + c;
        else if (byte >= 0x20 && byte < 0x7F)
            setting += c;
        else
            setting += Hex(byte);
    }
    return setting + '\'';
}

std::string DeviceIdText(std::string_view Id) {
    std::string maker, model, serial;
    while (!Id.empty()) {
        std::size_t end = Id.find_first_of(";\n");
        std::string_view field = Id.substr(0, end);
        // Fields end at ';' or a newline, and a field with no colon or an empty value is skipped.
        // For maker, model and serial, the first key found wins.
        Id.remove_prefix(end == std::string_view::npos ? Id.size() : end + 1);
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string key = Upper(Trimmed(field.substr(0, colon)));
        std::string_view value = Trimmed(field.substr(colon + 1));
        if (value.empty())
            continue;
        if ((key == "MFG" || key == "MANUFACTURER") && maker.empty())
            maker = SafeText(value, 40);
        else if ((key == "MDL" || key == "MODEL") && model.empty())
            model = std::string(value);
        else if ((key == "SN" || key == "SERN" || key == "SERIALNUMBER") && serial.empty())
            serial = SafeText(value, 40);
    }
    // Models often repeat the maker's name: "HP" and "HP LaserJet 4".
    if (!maker.empty() && StartsWithNoCase(model, maker))
        maker.clear();
    // The model is escaped only here, to 60 bytes; e.g. "MFG:HP;MDL:HP LaserJet 4;SN:X1" gives "HP
    // LaserJet 4, serial X1".
    std::string text = maker;
    if (!model.empty())
        text += (text.empty() ? "" : " ") + SafeText(model, 60);
    if (!serial.empty())
        text += (text.empty() ? "serial " : ", serial ") + serial;
    return text;
}

std::string PortListText(const std::vector<TPortEntry> &Ports) {
    if (Ports.empty())
        return "No printer port was found.\n";
    std::string text = "Ports a printer may be on, each with the setting that sends the "
                       "download there:\n";
    for (const TPortEntry &port : Ports) {
        text += port.Device + ": " + port.Kind;
        if (!port.Who.empty())
            text += ", " + port.Who;
        if (!port.Details.empty())
            text += " (" + port.Details + ")";
        // Each port takes two lines: what it is, then its setting indented four spaces.
        text += "\n    " + port.Setting + "\n";
    }
    return text;
}

std::string WherePrintersAre(const std::vector<TPortEntry> &Ports) {
    if (Ports.empty())
        return "No printer port was found.";
    auto line = [](const TPortEntry &port) {
        return port.Device + " (" + ShortWho(port) + "): " + port.Setting;
    };
    // A single port stays on one line. More ports go one per line, at most kCauseLines of them;
    // e.g. six ports show four, then "(fwdownload --list shows all 6)".
    if (Ports.size() == 1)
        return "Printers may be on: " + line(Ports.front());
    std::string text = "Printers may be on:";
    for (std::size_t i = 0; i < Ports.size() && i < kCauseLines; ++i)
        text += "\n" + line(Ports[i]);
    if (Ports.size() > kCauseLines)
        text += "\n(fwdownload --list shows all " + std::to_string(Ports.size()) + ")";
    return text;
}

// The ports are listed anew on each call.
std::string WherePrintersAre() {
    return WherePrintersAre(ListPorts());
}

std::string WhoIsOn(const std::vector<TPortEntry> &Ports, const std::string &Path) {
    for (const TPortEntry &port : Ports) {
        const std::size_t equals = port.Setting.find('=');
        // A port matches by device name or by the text after the first '=' of its setting. The
        // first match with a known Who is returned.
        const bool set = equals != std::string::npos && port.Setting.substr(equals + 1) == Path;
        if ((port.Device == Path || set) && !port.Who.empty())
            return port.Device + ": " + port.Who;
    }
    return "";
}

} // namespace Platform
