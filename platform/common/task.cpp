// The end of the task and the last connection's account: plain C++, no
// system calls.
#include <platform/process.h>

#include <algorithm>
#include <vector>

namespace Platform {
namespace {

std::vector<void (*)()> hooks;
TPortTally tally;

} // namespace

void EndOfTask() {
    for (auto hook : hooks)
        hook();
}

void OnEndOfTask(void (*hook)()) {
    if (hook != nullptr && std::find(hooks.begin(), hooks.end(), hook) == hooks.end())
        hooks.push_back(hook);
}

void RecordPortTally(const TPortTally &Tally) {
    tally = Tally;
    tally.Recorded = true;
}

TPortTally LastPortTally() {
    return tally;
}

} // namespace Platform
