#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

namespace vostrel {

// PBKDF2 with HMAC-SHA256 and one output block: 32 bytes. iterations below 1 throw
// std::invalid_argument. Slow on purpose (that is its point): call it off the event loop.
QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations);

} // namespace vostrel
