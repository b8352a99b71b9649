// Where printers are to be found, for the cause of a missing port.
#include <port/device.h>

namespace PortRules {

std::string WherePrintersAre() {
    return std::string();
}

} // namespace PortRules
