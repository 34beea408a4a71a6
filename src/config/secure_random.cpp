/*
 * Fills a buffer with bytes from the system random source and hex-encodes it, so the result is
 * twice byteCount characters long.
 */
#include "config/secure_random.h"

#include <QtCore/QByteArray>
#include <QtCore/QRandomGenerator>

namespace vostrel {

QString secureRandomHex(int byteCount) {
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& byte : bytes) {
        // bounded(256) yields 0 to 255, so each draw fills one whole byte.
        byte = char(random->bounded(256));
    }
    return QString::fromLatin1(bytes.toHex());
}

} // namespace vostrel
