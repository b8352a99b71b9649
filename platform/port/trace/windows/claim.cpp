// The claim on Windows: a named mutex per device in the global namespace,
// which the system drops with the last handle, so with the process. See
// port/claim.h.
#include <port/claim.h>

#include <cstdio>

namespace PortRules {

struct TClaim::THold {
    HANDLE Mutex;
};

DWORD TClaim::Take(const std::string &Key) {
    Release();
    // A kernel object's name may hold any character but a backslash.
    std::string name = "Global\\fwdownload-claim-";
    for (char c : Key)
        name += c == '\\' ? '/' : c;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) // ERROR_ACCESS_DENIED: another user's process holds it
        return GetLastError();
    if (GetLastError() == ERROR_ALREADY_EXISTS) { // another process made it first
        ::CloseHandle(mutex);
        return ERROR_ACCESS_DENIED;
    }
    key_ = Key;
    hold_.reset(new THold{mutex});
    return ERROR_SUCCESS;
}

void TClaim::TLetGo::operator()(THold *Hold) const {
    ::CloseHandle(Hold->Mutex);
    delete Hold;
}

} // namespace PortRules
