// fwdownload.com's choice: the console, or the window when
// FWDOWNLOAD_FRONTEND=window.
#include <platform/window_frontend.h>

#include <cstdlib>
#include <cstring>

std::unique_ptr<Platform::TFrontEnd> Platform::ChooseFrontEnd() {
    const char *choice = std::getenv("FWDOWNLOAD_FRONTEND");
    if (choice != nullptr && std::strcmp(choice, "window") == 0)
        return CreateWindowFrontEnd();
    return CreateTerminalFrontEnd();
}
