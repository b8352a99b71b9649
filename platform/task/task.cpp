// The end of the task and the last connection's account: plain C++, no
// system calls.
#include <platform/process.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Platform {
namespace {

std::vector<void (*)()> hooks;
TPortTally tally;
void (*heldStop)() = nullptr;

} // namespace

void EndOfTask() {
    for (std::size_t i = 0; i < hooks.size(); ++i) // a hook may register another
        hooks[i]();
}

void OnEndOfTask(void (*hook)()) {
    if (hook != nullptr && std::find(hooks.begin(), hooks.end(), hook) == hooks.end())
        hooks.push_back(hook);
}

void OnHeldStop(void (*hook)()) {
    heldStop = hook;
}

void LetGoForHeldStop() {
    if (heldStop)
        heldStop();
}

void RecordPortTally(const TPortTally &Tally) {
    tally = Tally;
    tally.Recorded = true;
}

TPortTally LastPortTally() {
    return tally;
}

} // namespace Platform
