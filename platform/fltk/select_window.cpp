// The start-up's choice in a build with the window: the window where a display
// can be opened, else the terminal. FWDOWNLOAD_FRONTEND=terminal keeps the
// terminal; FWDOWNLOAD_FRONTEND=window insists on the window, and raises
// Exception where it cannot be had.
#include "window_frontend.h"

#include <SysUtils.hpp>

#include <cerrno>
#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The window module lies beside the program in a build tree, and in
// FWD_WINDOW_MODULE_DIR (relative to the program's folder) once installed.
std::unique_ptr<Platform::TFrontEnd> LoadWindowFrontEnd(std::string &error) {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return nullptr; // nothing to load the window libraries for
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = n > 0 ? std::string(self, size_t(n)) : std::string();
    folder = folder.substr(0, folder.rfind('/') + 1);
    for (std::string path :
         {folder + FWD_WINDOW_MODULE, folder + FWD_WINDOW_MODULE_DIR "/" FWD_WINDOW_MODULE}) {
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            if (access(path.c_str(), F_OK) == 0)
                error = dlerror();
            continue;
        }
        auto create =
            reinterpret_cast<Platform::TFrontEnd *(*)()>(dlsym(module, "FwdCreateWindowFrontEnd"));
        if (create == nullptr) {
            error = dlerror();
            continue;
        }
        // The module stays loaded for the program's life: its code draws until exit.
        return std::unique_ptr<Platform::TFrontEnd>(create());
    }
    if (error.empty())
        error = "the window module " FWD_WINDOW_MODULE " is not installed";
    return nullptr;
}

} // namespace

std::unique_ptr<Platform::TFrontEnd> Platform::ChooseFrontEnd() {
    const char *name = program_invocation_short_name;
    const char *set = std::getenv("FWDOWNLOAD_FRONTEND");
    std::string choice = set ? set : "";
    if (choice == "terminal")
        return CreateTerminalFrontEnd();
    std::string notes; // for the terminal to show, if it is the choice
    if (!choice.empty() && choice != "window" && choice != "auto")
        notes += "FWDOWNLOAD_FRONTEND=" + choice +
                 " is neither terminal nor window; choosing by the display\n";
    std::string error;
    if (auto window = LoadWindowFrontEnd(error))
        return window;
    if (choice == "window") {
        const char *display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            throw Exception("FWDOWNLOAD_FRONTEND=window, but DISPLAY is not set", error);
        throw Exception(std::string("FWDOWNLOAD_FRONTEND=window, but display ") + display +
                            " cannot be opened",
                        error);
    }
    if (!error.empty())
        notes += "no window: " + error + "\n";
    auto terminal = CreateTerminalFrontEnd();
    if (!notes.empty())
        terminal->ShowNotice(notes.substr(0, notes.size() - 1), name);
    return terminal;
}
