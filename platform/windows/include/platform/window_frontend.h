// The windowed front-end on Windows: the forms as native windows drawn with
// GDI, on a thread of their own so that they stay responsive while the run
// blocks the main thread.
#pragma once

#include <platform/frontend.h>

#include <memory>

namespace Platform {

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd();

} // namespace Platform
