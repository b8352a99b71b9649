// The drain's clock on Windows. A stop holds the main thread and ends the
// process itself (stop.h), so a wait here needs no interruption of its own.
#include <port/drain.h>

namespace PortRules {
namespace {

class TSystemClock : public TClock {
public:
    std::int64_t NowMs() override { return std::int64_t(GetTickCount64()); }
    bool Wait(int ms) override {
        Sleep(DWORD(ms));
        return true;
    }
};

} // namespace

TClock &SystemClock() {
    static TSystemClock clock;
    return clock;
}

} // namespace PortRules
