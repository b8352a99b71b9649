// Where printers are to be found, for the cause of a missing port: the ports
// fwdownload --list shows, each with the setting that selects it.
#include <platform/port_list.h>
#include <port/device.h>

namespace PortRules {

std::string WherePrintersAre() {
    return Platform::WherePrintersAre();
}

} // namespace PortRules
