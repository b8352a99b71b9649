// The task's claims on devices: see port/claim.h.
#include <port/claim.h>

#include <platform/process.h>

#include <vector>

namespace PortRules {
namespace {

// The task's claims, at most one per key: ClaimForTask looks for the key before taking it, so
// naming a device twice takes it once. The list is emptied only by EndTaskClaims.
std::vector<TClaim> taskClaims;
// Set by WhileClaimed. The begin hook runs when the first claim joins an empty list; the end hook
// runs when EndTaskClaims empties a list that held any.
void (*claimedBegin)() = nullptr;
void (*claimedEnd)() = nullptr;

} // namespace

TClaim::~TClaim() {
    Release();
}

// The moved-from claim is left with both a_ and b_ at -1 and an empty key, so Held() is false for
// it and its key matches no lookup.
TClaim::TClaim(TClaim &&other) noexcept
    : key_(std::move(other.key_)), a_(other.a_), b_(other.b_), file_(std::move(other.file_)) {
    other.a_ = other.b_ = -1;
    other.key_.clear();
}

// Releases what this claim held before taking the other's, so a held claim is never overwritten.
TClaim &TClaim::operator=(TClaim &&other) noexcept {
    if (this != &other) {
        Release();
        key_ = std::move(other.key_);
        file_ = std::move(other.file_);
        a_ = other.a_;
        b_ = other.b_;
        other.a_ = other.b_ = -1;
        other.key_.clear();
    }
    return *this;
}

bool TClaim::Held() const {
    return a_ != -1 || b_ != -1;
}

// Failure is written only when Take fails and a Failure is given. A failed claim never joins the
// list.
DWORD ClaimForTask(const std::string &Key, std::string *Failure) {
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
    const bool first = taskClaims.empty();
    taskClaims.push_back(std::move(claim));
    // Registered after every new claim, so the end of the task empties the list.
    Platform::OnEndOfTask(EndTaskClaims);
    if (first && claimedBegin)
        claimedBegin();
    return ERROR_SUCCESS;
}

// The early return on an empty list keeps claimedEnd from running when nothing was claimed.
void EndTaskClaims() {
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
