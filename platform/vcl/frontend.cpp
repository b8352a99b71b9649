/*
 * Keeps one front end for the whole process: FrontEnd creates the terminal front end the first
 * time it finds none set, and SetFrontEnd replaces the current one, so passing null brings the
 * terminal one back on the next call.
 */
#include <platform/frontend.h>

namespace Platform {
namespace {

std::unique_ptr<TFrontEnd> &Current() {
    static std::unique_ptr<TFrontEnd> current;
    return current;
}

} // namespace

TFrontEnd &FrontEnd() {
    if (!Current())
        Current() = CreateTerminalFrontEnd();
    return *Current();
}

void SetFrontEnd(std::unique_ptr<TFrontEnd> FrontEnd) {
    Current() = std::move(FrontEnd);
}

} // namespace Platform
