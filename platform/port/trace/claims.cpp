// The task's claims on devices: see port/claim.h.
#include <port/claim.h>

#include <platform/process.h>

#include <vector>

namespace PortRules {
namespace {

// The claims held for the current task, in the order they were taken. A key appears here at most
// once, because ClaimForTask returns early for a key already present.
std::vector<TClaim> taskClaims;
void (*claimedBegin)() = nullptr;
void (*claimedEnd)() = nullptr;

} // namespace

void TClaim::Release() {
    hold_.reset();
    key_.clear();
}

bool TClaim::Held() const {
    return hold_ != nullptr;
}

DWORD ClaimForTask(const std::string &Key, std::string *Failure) {
    // Keys are compared as exact strings, so two spellings of one device count as two claims
    // unless the caller passes the same identity.
    for (const TClaim &claim : taskClaims)
        if (claim.Key() == Key)
            return ERROR_SUCCESS;
    TClaim claim;
    DWORD error = claim.Take(Key);
    if (error != ERROR_SUCCESS) {
        if (Failure)
            *Failure = claim.Failure();
        return error;
    }
    // This is read before the push_back so that `begin` runs only when the list goes from empty to
    // one claim, and not for each further device.
    const bool first = taskClaims.empty();
    taskClaims.push_back(std::move(claim));
    Platform::OnEndOfTask(EndTaskClaims);
    if (first && claimedBegin)
        claimedBegin();
    return ERROR_SUCCESS;
}

void EndTaskClaims() {
    // Returning early keeps `end` from running when no claim was taken, so `end` only ever follows
    // a `begin`.
    if (taskClaims.empty())
        return;
    taskClaims.clear();
    if (claimedEnd)
        claimedEnd();
}

void WhileClaimed(void (*begin)(), void (*end)()) {
    claimedBegin = begin;
    claimedEnd = end;
}

} // namespace PortRules
