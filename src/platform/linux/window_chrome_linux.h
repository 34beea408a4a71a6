#pragma once

#include "platform/window_chrome.h"

namespace vostrel {

// On Linux the window manager draws the title bar in the desktop's own theme; there is nothing
// for the program to set.
class LinuxWindowChrome final : public WindowChrome {
public:
    void attach(QWindow& window) override;
};

} // namespace vostrel
