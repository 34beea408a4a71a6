#include "platform/linux/window_chrome_linux.h"

namespace vostrel {

void LinuxWindowChrome::attach(QWindow&) {
}

} // namespace vostrel
