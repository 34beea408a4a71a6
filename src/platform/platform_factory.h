#pragma once

#include <memory>

namespace vostrel {

class WindowChrome;

// The one place that picks the implementation for the operating system the program runs on.
std::unique_ptr<WindowChrome> createWindowChrome();

} // namespace vostrel
