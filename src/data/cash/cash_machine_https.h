#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace vostrel {

struct CashMachineHttpAnswer {
    int status = 0;
    QByteArray body;
};

struct CashMachineHttpsRequest {
    QString host;
    int port = 443;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds limit{10000};
    // The SHA-256 fingerprint of the certificate staff confirmed for this machine (hex, colons and
    // case ignored). With it, that certificate and only that one is accepted; without it, only a
    // certificate the platform trusts for the host.
    QString pinnedSha256;
    // An answer longer than this is not read: the machine is then treated as not answering.
    qint64 maxAnswerBytes = 4 * 1024 * 1024;
};

// The fingerprint form staff compare with the machine's screen: upper-case hex pairs joined by colons.
QString cashMachineCertificateFingerprint(const QSslCertificate& certificate);

// One HTTP/1.1 POST over a fresh TLS connection that is closed afterwards. It never sends a
// request twice: a general HTTP client quietly resends a request whose connection closed before
// the answer, which for a change transaction would take the customer's money twice.
// Throws CashMachineConnectionException when no whole answer came back within the limit (no
// connection, a certificate refused, a reset, a cut or oversized answer, a time-out).
QCoro::Task<CashMachineHttpAnswer> postToCashMachine(CashMachineHttpsRequest request);

// Connects, completes the TLS handshake whatever the certificate, sends nothing and reports the
// fingerprint the machine presented; for the screen where staff confirm it. None when the machine
// could not be reached within limit.
QCoro::Task<std::optional<QString>> readPresentedCashMachineFingerprint(QString host, int port,
                                                                        std::chrono::milliseconds limit);

} // namespace vostrel
