#pragma once

#include <QtCore/QString>

namespace vostrel {

// byteCount bytes from the system's cryptographically secure random source, each written as two
// lowercase hexadecimal digits.
QString secureRandomHex(int byteCount);

} // namespace vostrel
