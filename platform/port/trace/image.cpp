// The firmware image the run sends, as the rules know it (port/image.h).
#include <port/image.h>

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
