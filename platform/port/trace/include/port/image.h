// The firmware image the run sends, as the port's rules know it: the trace
// records it (port/trace.h), and a port that is this file is refused.
#pragma once

#include <string>

namespace PortRules {

void SetImagePath(const std::string &Path);
const std::string &ImagePath();

} // namespace PortRules
