// The system's words for an errno value, as strerror gives them, but safe
// while another thread runs (the window's): strerror_r into a buffer of the
// caller's own, whichever of its two forms the C library declares.
#pragma once

#include <cstring>
#include <string>

namespace Platform {
namespace ErrorTextDetail {
// The GNU form returns the words; the POSIX form fills the buffer and returns 0.
inline const char *Words(const char *result, const char *) {
    return result;
}
inline const char *Words(int result, const char *buffer) {
    return result == 0 ? buffer : "Unknown error";
}
} // namespace ErrorTextDetail

inline std::string ErrorText(int error) {
    char buffer[256] = {};
    return ErrorTextDetail::Words(strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace Platform
