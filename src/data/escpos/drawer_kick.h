#pragma once

#include "config/config_enums.h"

#include <QtCore/QByteArray>

namespace vostrel {

// ESC p: a 50 ms pulse on the drawer connector pin, then 500 ms off.
QByteArray drawerKickBytes(CashDrawerPin pin);

} // namespace vostrel
