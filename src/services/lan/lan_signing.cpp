/*
 * Builds the request, answer and clock-skew signatures as HMAC-SHA256 over newline-joined fields,
 * with the body carried as its SHA-256 hex hash, and checks a given signature against the expected
 * one through sameSecret.
 */
#include "services/lan/lan_signing.h"

#include "services/lan/same_secret.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QMessageAuthenticationCode>

namespace vostrel::lansigning {

namespace {

QByteArray hmacHex(const QString& secret, const QByteArray& text) {
    if (secret.isEmpty()) {
        return {};
    }
    // An empty secret yields an empty result, which sameSignature never accepts.
    return QMessageAuthenticationCode::hash(text, secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QByteArray lines(std::initializer_list<QByteArrayView> parts) {
    // Joins the parts with single newlines and none after the last: {"a", "b", "c"} gives
    // "a\nb\nc".
    QByteArray text;
    bool first = true;
    for (const QByteArrayView part : parts) {
        if (!first) {
            text += '\n';
        }
        text += part;
        first = false;
    }
    return text;
}

} // namespace

QByteArray bodyHash(QByteArrayView body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

QByteArray requestSignature(const QString& secret, QByteArrayView op, QByteArrayView timeText,
                            QByteArrayView nonce, QByteArrayView body) {
    return hmacHex(secret, lines({kRequestLabel, op, timeText, nonce, bodyHash(body)}));
}

QByteArray responseSignature(const QString& secret, QByteArrayView nonce, QByteArrayView body) {
    return hmacHex(secret, lines({kResponseLabel, nonce, bodyHash(body)}));
}

QByteArray skewSignature(const QString& secret, QByteArrayView nonce, QByteArrayView captainTimeText) {
    return hmacHex(secret, lines({kSkewLabel, nonce, captainTimeText}));
}

bool sameSignature(QByteArrayView given, QByteArrayView expected) {
    // An empty expected text, as an empty secret gives, fails before any comparison.
    return !expected.isEmpty() && sameSecret(given.toByteArray(), expected.toByteArray());
}

} // namespace vostrel::lansigning
