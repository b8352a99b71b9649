// The trace's file and clock on Windows: see port/trace_file.h.
#include <port/trace_file.h>

#include <windows.h>

#include <platform/system_words.h>

#include "file_id.h"

#include <platform/dos_device.h>

namespace PortRules::TraceFile {
namespace {

// The trace handle shared by every function here. Open sets it and Close resets it, and Write,
// Empty and Is use it, so Open must succeed first.
HANDLE file = INVALID_HANDLE_VALUE;

} // namespace

std::int64_t NowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return std::int64_t(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    // Seconds and remainder are scaled apart so ticks times a billion stays small. At 10 MHz,
    // 25,000,000 ticks give 2 s plus 5,000,000 * 1e9 / 1e7 = 500,000,000 ns.
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

const char *ClockName() {
    return "QueryPerformanceCounter";
}

std::string Open(const std::string &path) {
    // OPEN_ALWAYS keeps an existing file's content, which Empty truncates when wanted. Others may
    // read the file meanwhile but not write it.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Platform::SystemWordsInALine(GetLastError());
    // Something other than a disk file, such as a device, is closed and refused.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return "not a regular file";
    }
    file = h;
    return "";
}

bool IsOpen() {
    return file != INVALID_HANDLE_VALUE;
}

bool Is(const std::string &path) {
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a = {}, b = {}; // a device's path is never opened to learn it
    return FileId(path, a) && GetFileInformationByHandle(file, &b) && SameId(a, b);
}

std::string Empty() {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return Platform::SystemWordsInALine(GetLastError());
    return "";
}

std::string Write(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const std::size_t piece = text.size() - done;
        // Each call asks for at most 0x10000000 bytes, which fits a DWORD. A call that takes
        // nothing ends the loop with an error rather than spinning.
        const DWORD ask = piece > 0x10000000 ? 0x10000000 : DWORD(piece);
        if (!::WriteFile(file, text.data() + done, ask, &written, nullptr))
            return Platform::SystemWordsInALine(GetLastError());
        if (written == 0)
            return "nothing was written";
        done += written;
    }
    return "";
}

std::string Close() {
    BOOL ok = ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return ok ? "" : Platform::SystemWordsInALine(GetLastError());
}

std::string CheckKind(const std::string &path) {
    const std::string device = Platform::WindowsDeviceOfPath(path);
    // A device is refused by name before any attribute is read. A missing path passes, since the
    // trace file may yet be created.
    if (!device.empty())
        return "it is the device " + device; // told by its name: never opened
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "not a regular file";
    return "";
}

void Report(const std::string &text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    std::string lines; // text written to Windows' streams ends its lines in CR LF
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    DWORD written = 0;
    ::WriteFile(err, lines.data(), DWORD(lines.size()), &written, nullptr);
}

} // namespace PortRules::TraceFile
