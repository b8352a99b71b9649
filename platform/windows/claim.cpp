// The claim on Windows: a named mutex per device in the global namespace,
// which the system drops with the last handle, so with the process. See
// port/claim.h.
#include <port/claim.h>

#include <cstdio>

namespace PortRules {

DWORD TClaim::Take(const std::string &Key) {
    Release();
    // A kernel object's name may hold any character but a backslash.
    std::string name = "Global\\fwdownload-claim-";
    for (char c : Key)
        name += c == '\\' ? '/' : c;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : error;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) { // another process made it first
        ::CloseHandle(mutex);
        return ERROR_ACCESS_DENIED;
    }
    key_ = Key;
    a_ = reinterpret_cast<std::intptr_t>(mutex);
    return ERROR_SUCCESS;
}

void TClaim::Release() {
    if (a_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(a_));
    a_ = b_ = -1;
    key_.clear();
    file_.clear();
}

} // namespace PortRules
