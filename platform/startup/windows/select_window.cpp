// fwdownload.exe's choice: the window, always (it has no console).
#include <platform/window_frontend.h>

std::unique_ptr<Platform::TFrontEnd> Platform::ChooseFrontEnd() {
    return CreateWindowFrontEnd();
}
