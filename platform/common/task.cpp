// The end of the task and the last connection's account: plain C++, no
// system calls.
#include <platform/process.h>

namespace Platform {
namespace {

void (*hooks[4])() = {};
TPortTally tally;
void (*heldStop)() = nullptr;

} // namespace

void EndOfTask() {
    for (auto hook : hooks)
        if (hook)
            hook();
}

void OnEndOfTask(void (*hook)()) {
    for (auto &slot : hooks) {
        if (slot == hook)
            return;
        if (slot == nullptr) {
            slot = hook;
            return;
        }
    }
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
