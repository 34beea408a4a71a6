#include "data/escpos/drawer_kick.h"

namespace vostrel {

QByteArray drawerKickBytes(CashDrawerPin pin) {
    const char bytes[5] = {0x1B, 0x70, pin == CashDrawerPin::pin5 ? '\x01' : '\x00', 0x19, char(0xFA)};
    return QByteArray(bytes, 5);
}

} // namespace vostrel
