#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

namespace vostrel::lansigning {

// The texts every signature starts with, so that a request's signature can never pass as an
// answer's, nor a skew answer's as either.
inline constexpr QByteArrayView kRequestLabel = "vostrel-lan-request-v1";
inline constexpr QByteArrayView kResponseLabel = "vostrel-lan-response-v1";
inline constexpr QByteArrayView kSkewLabel = "vostrel-lan-skew-v1";

// SHA-256 of the exact bytes, as 64 lower-case hex characters.
QByteArray bodyHash(QByteArrayView body);

// HMAC-SHA256 under secret over label, op, time text, nonce and body hash, one per line, as
// lower-case hex. An empty secret is a key anyone knows: it gives an empty signature, which
// nothing accepts.
QByteArray requestSignature(const QString& secret, QByteArrayView op, QByteArrayView timeText,
                            QByteArrayView nonce, QByteArrayView body);
QByteArray responseSignature(const QString& secret, QByteArrayView nonce, QByteArrayView body);
// Binds the captain's time in a clock-skew refusal to the refused request's nonce, so that no
// other host on the LAN can move a crew's clock.
QByteArray skewSignature(const QString& secret, QByteArrayView nonce, QByteArrayView captainTimeText);

// Compares the SHA-256 digests of both texts in a time that does not depend on where they differ.
// An empty expected text matches nothing.
bool sameSignature(QByteArrayView given, QByteArrayView expected);

} // namespace vostrel::lansigning
