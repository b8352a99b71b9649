// The firmware image the run sends, as the rules know it (port/rules.h).
#include <port/rules.h>

namespace PortRules {
namespace {

std::string imagePath;

} // namespace

void SetImagePath(const std::string &Path) {
    imagePath = Path;
}

const std::string &ImagePath() {
    return imagePath;
}

} // namespace PortRules
