// Fuzz target for the socket://HOST[:PORT] address (DOSDEV_LPT1=socket://...): the input is the
// path. What the parser accepts must be a usable target (a host without '/', '@' or blanks, a
// port of 1 to 65535 in digits) that reads back the same when written again, and what it
// refuses must leave the target as it was.
#include <platform/socket_port.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fault(const char *what, const std::string &path) {
    std::fprintf(stderr, "socket_path_fuzz: %s: \"%s\"\n", what, path.c_str());
    std::abort();
}

bool PortIsUsable(const std::string &port) {
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    const long number = std::strtol(port.c_str(), nullptr, 10);
    return number >= 1 && number <= 65535;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path(reinterpret_cast<const char *>(data), size);
    Platform::TSocketTarget target;
    target.Host = "untouched";
    target.Port = "untouched";
    if (!Platform::ParseSocketPath(path, target)) {
        if (target.Host != "untouched" || target.Port != "untouched")
            Fault("a refused path changed the target", path);
        return 0;
    }
    if (path.compare(0, 9, "socket://") != 0)
        Fault("accepted without the scheme", path);
    if (target.Host.empty() || target.Host.find_first_of("/@ \t") != std::string::npos)
        Fault("accepted an unusable host", path);
    if (!PortIsUsable(target.Port))
        Fault("accepted an unusable port", path);
    // An IPv6 address goes back in its brackets; anything else as it is.
    const bool bracketed = target.Host.find(':') != std::string::npos;
    const std::string again =
        "socket://" + (bracketed ? "[" + target.Host + "]" : target.Host) + ":" + target.Port;
    Platform::TSocketTarget reread;
    if (!Platform::ParseSocketPath(again, reread))
        Fault("its own target written again is refused", again);
    if (reread.Host != target.Host || reread.Port != target.Port)
        Fault("its own target written again reads otherwise", again);
    return 0;
}
