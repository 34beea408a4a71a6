#include "shared/pbkdf2.h"

#include <QtCore/QMessageAuthenticationCode>

#include <stdexcept>

namespace vostrel {

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations) {
    if (iterations < 1) {
        throw std::invalid_argument("PBKDF2 needs at least one iteration");
    }
    QMessageAuthenticationCode hmac(QCryptographicHash::Sha256, password.toByteArray());
    hmac.addData(salt.data(), salt.size());
    hmac.addData("\x00\x00\x00\x01", 4);
    QByteArray u = hmac.result();
    QByteArray derived = u;
    for (int i = 1; i < iterations; ++i) {
        hmac.reset();
        hmac.addData(u);
        u = hmac.result();
        for (qsizetype b = 0; b < derived.size(); ++b) {
            derived[b] = char(derived[b] ^ u[b]);
        }
    }
    return derived;
}

} // namespace vostrel
