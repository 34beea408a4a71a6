// What `vostrel_agent` does before it opens a window: help, its version, a wrong option, and the
// commands it runs without a window (unattended pairing and printer binding).
#pragma once

#include <optional>

namespace vostrel {

// Handles every request but the window, printing to stdout and stderr, and gives the process exit
// code: 0 done, 1 failed, 2 the arguments were wrong; nothing when the window should open.
std::optional<int> runWithoutWindow(int argc, char* argv[]);

} // namespace vostrel
