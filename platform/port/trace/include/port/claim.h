// The claim on a device: from the first exclusive opening in a task to the end
// of the task (Platform::EndOfTask) or of the process, no other run of the
// program, on this machine, opens it, even between two connections (the
// pause). It is taken before the device is opened, so a run that must give way
// never touches the device. The system drops a claim with its process: no
// stale claim outlives a crash.
//   POSIX: a lock file in the system's lock folder (/run/lock, else
//   /var/lock) named from the device's identity, under flock (seen by every
//   process on the machine, in any network namespace), beside a socket in the
//   abstract namespace (for a machine without a usable lock folder).
//   Windows: a named mutex per device in the global namespace.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace PortRules {

// One claim, held while the object lives.
class TClaim {
public:
    // ERROR_SUCCESS once held; ERROR_ACCESS_DENIED when another process holds
    // it; another error when the system refused the means: ERROR_LOCK_FAILED
    // when the means is there but cannot be used (POSIX: a lock file that is a
    // link, a folder, another user's unreadable file), with Failure() saying why.
    // A claim that cannot be taken is never taken in part: it fails.
    DWORD Take(const std::string &Key);
    // Why the last Take failed, in words ("its lock file /run/lock/... is a
    // symbolic link..."), "" when nothing more than the error is known.
    const std::string &Failure() const { return failure_; }
    void Release();
    bool Held() const;
    const std::string &Key() const { return key_; }

private:
    // What the system holds for the claim (descriptors and a lock file, or a
    // mutex), defined in the system's claim.cpp, which also lets go of it.
    struct THold;
    struct TLetGo {
        void operator()(THold *Hold) const;
    };
    std::string key_;
    std::unique_ptr<THold, TLetGo> hold_;
    std::string failure_;
};

// The task's claims on devices. Claims a device for the task, or finds the
// claim this process holds already: ERROR_SUCCESS or as TClaim::Take, with
// TClaim::Failure() in `Failure` when given.
DWORD ClaimForTask(const std::string &Key, std::string *Failure = nullptr);
// Ends every claim of the task: Platform::EndOfTask runs it.
void EndTaskClaims();

// Begin and end of the claimed stretch: `begin` runs when the task's first
// claim is taken, `end` when the task's claims end. One pair; a later call
// replaces it. For what must hold for as long as the port is claimed.
void WhileClaimed(void (*begin)(), void (*end)());

} // namespace PortRules
