/*
 * Sends one HTTP/1.1 POST to the cash machine over a fresh TLS socket, using a hand-written
 * request and a hand-written answer parser, and reads the certificate fingerprint a machine
 * presents. postToCashMachine connects and accepts the certificate either through platform trust
 * or through a pinned SHA-256 match. It then writes the request once and loops on socket events,
 * feeding every byte received so far to readAnswer until the answer is whole, malformed, cut,
 * oversized or late. Both coroutines use one QDeadlineTimer for the whole exchange and abort the
 * socket before they return or throw.
 */
#include "data/cash/cash_machine_https.h"

#include "shared/agent_exceptions.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QObject>
#include <QtNetwork/QSslSocket>

#include <qcoro/qcorosignal.h>

namespace vostrel {

namespace {

// One signal for "the socket did something": the exchange re-checks its condition on each.
class SocketNudge : public QObject {
    Q_OBJECT

public:
    // Each socket event that can change what the loops wait on is forwarded here. A single
    // co_await on nudged therefore wakes the loop after any of them, and the loop re-tests its own
    // condition instead of relying on which signal fired.
    explicit SocketNudge(QSslSocket& socket) {
        connect(&socket, &QSslSocket::encrypted, this, &SocketNudge::nudged);
        connect(&socket, &QSslSocket::readyRead, this, &SocketNudge::nudged);
        connect(&socket, &QSslSocket::stateChanged, this, &SocketNudge::nudged);
        connect(&socket, &QSslSocket::errorOccurred, this, &SocketNudge::nudged);
        connect(&socket, &QSslSocket::bytesWritten, this, &SocketNudge::nudged);
    }

Q_SIGNALS:
    void nudged();
};

// Keeps only letters and digits, lower-cased, so "AB:CD" and "abcd" compare equal; an empty input
// gives an empty string, which the callers treat as no pin.
QString normalisedFingerprint(const QString& text) {
    QString hex;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            hex.append(c.toLower());
        }
    }
    return hex;
}

// complete means the whole body is present; malformed means the bytes can never form a valid
// answer, so waiting for more is pointless.
struct AnswerRead {
    bool complete = false;
    bool malformed = false;
    CashMachineHttpAnswer answer;
};

// Returns the decoded body once the zero-size chunk is reached, and nullopt while more bytes are
// needed. It also returns nullopt, with malformed set, when a size line is not hex. Example:
// 3\r\nabc\r\n0\r\n decodes to abc.
std::optional<QByteArray> decodeChunked(const QByteArray& body, bool& malformed) {
    QByteArray decoded;
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        if (lineEnd < 0) {
            return std::nullopt;
        }
        bool ok = false;
        // Chunk extensions after ';' are dropped and the size is read in base 16, so a size line
        // of 1a;x gives 26.
        const qint64 size = body.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            malformed = true;
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0) {
            return decoded;
        }
        // The chunk's data and its trailing CRLF must both have arrived; at then moves past that
        // CRLF to the next size line.
        if (body.size() < at + size + 2) {
            return std::nullopt;
        }
        decoded += body.mid(at, size);
        at += size + 2;
    }
}

// Parses everything received so far; closed says whether the peer has finished, which matters only
// when the body has neither a length nor chunking.
AnswerRead readAnswer(const QByteArray& received, bool closed) {
    AnswerRead read;
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return read;
    }
    const QList<QByteArray> head = received.left(headEnd).split('\n');
    // For "HTTP/1.1 200 OK" the second space-separated field gives status 200; a missing or
    // non-numeric code marks the answer malformed.
    const QList<QByteArray> statusLine = head.first().trimmed().split(' ');
    bool ok = false;
    read.answer.status = statusLine.size() >= 2 ? statusLine.at(1).toInt(&ok) : 0;
    if (!ok || !statusLine.first().startsWith("HTTP/")) {
        read.malformed = true;
        return read;
    }
    std::optional<qint64> length;
    bool chunked = false;
    // Starts at 1 to skip the status line. Header names match case-insensitively, and the length
    // is read from the original line after its 15-character name.
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QByteArray line = head.at(i).trimmed();
        const QByteArray lower = line.toLower();
        if (lower.startsWith("content-length:")) {
            length = line.mid(15).trimmed().toLongLong();
        } else if (lower.startsWith("transfer-encoding:") && lower.contains("chunked")) {
            chunked = true;
        }
    }
    const QByteArray body = received.mid(headEnd + 4);
    // Chunked encoding wins over Content-Length when both headers are present.
    if (chunked) {
        const std::optional<QByteArray> decoded = decodeChunked(body, read.malformed);
        if (decoded) {
            read.complete = true;
            read.answer.body = *decoded;
        }
        return read;
    }
    // Bytes past the declared length are dropped: with Content-Length: 5 and 7 body bytes, the
    // answer is complete and holds the first 5.
    if (length) {
        read.complete = body.size() >= *length;
        read.answer.body = body.left(*length);
        return read;
    }
    // With neither a length nor chunking, the body ends only when the connection closes.
    read.complete = closed;
    read.answer.body = body;
    return read;
}

} // namespace

QString cashMachineCertificateFingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QCoro::Task<CashMachineHttpAnswer> postToCashMachine(CashMachineHttpsRequest request) {
    const QString target = request.host + u':' + QString::number(request.port);
    const QString unreachable = QStringLiteral("Could not reach the cash machine at ") + target +
                                QStringLiteral(". Check the IP, the port, and that this tablet and the "
                                               "machine are on the same network.");
    // One deadline spans the connection, the handshake and reading the answer, so request.limit
    // bounds the whole exchange.
    const QDeadlineTimer deadline(request.limit);
    const auto left = [&deadline] {
        // At least 1 ms, so the timeout given to each wait is never zero or negative, even after
        // the deadline has passed.
        return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
    };
    const QString pin = normalisedFingerprint(request.pinnedSha256);

    QSslSocket socket;
    SocketNudge nudge(socket);
    bool wrongCertificate = false;
    // Runs during the handshake when platform verification fails. Unless ignoreSslErrors is called
    // the handshake is aborted, so only a pin match lets it go on.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>&) {
        // The machine's own certificate rarely passes the platform's checks; the confirmed one may.
        if (!pin.isEmpty() &&
            normalisedFingerprint(cashMachineCertificateFingerprint(socket.peerCertificate())) == pin) {
            socket.ignoreSslErrors();
        } else {
            wrongCertificate = true;
        }
    });
    socket.connectToHostEncrypted(request.host, quint16(request.port));
    // Waits until the socket is encrypted, disconnected or out of time; each nudge or wait timeout
    // runs this test again.
    while (!socket.isEncrypted() && socket.state() != QAbstractSocket::UnconnectedState &&
           !deadline.hasExpired()) {
        auto waiting = qCoro(&nudge, &SocketNudge::nudged, left());
        co_await waiting;
    }
    // The pin is checked again even after a handshake the platform accepted, so a pinned machine
    // must present exactly that certificate, trusted or not.
    if (socket.isEncrypted() && !pin.isEmpty() &&
        normalisedFingerprint(cashMachineCertificateFingerprint(socket.peerCertificate())) != pin) {
        wrongCertificate = true;
    }
    if (!socket.isEncrypted() || wrongCertificate) {
        socket.abort();
        if (wrongCertificate && pin.isEmpty()) {
            throw CashMachineConnectionException(
                QStringLiteral("The cash machine at ") + target +
                QStringLiteral(
                    " presented a certificate that nobody has confirmed on this tablet yet. Nothing "
                    "was sent. Confirm its certificate under Test connection."));
        }
        if (wrongCertificate) {
            throw CashMachineConnectionException(
                QStringLiteral("The cash machine at ") + target +
                QStringLiteral(" presented a certificate other than the one confirmed for it. Nothing "
                               "was sent. Check the machine's address, or confirm its certificate again "
                               "under Test connection."));
        }
        throw CashMachineConnectionException(unreachable);
    }

    // A host containing ':' is taken as an IPv6 literal and put in brackets in the Host header.
    const QByteArray hostHeader =
        request.host.contains(u':') ? "[" + request.host.toUtf8() + "]" : request.host.toUtf8();
    QByteArray wire = "POST " + request.path + " HTTP/1.1\r\nHost: " + hostHeader + ':' +
                      QByteArray::number(request.port) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        wire += name + ": " + value + "\r\n";
    }
    // Connection: close asks the machine to close after answering, which is what lets an answer
    // without a length end at the close.
    wire += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\nConnection: close\r\n\r\n" +
            request.body;
    socket.write(wire);

    QByteArray received;
    AnswerRead read;
    while (true) {
        // Each pass parses all bytes received so far; closed is taken after reading, so bytes that
        // arrived before the close still count.
        received += socket.readAll();
        const bool closed = socket.state() != QAbstractSocket::ConnectedState;
        read = readAnswer(received, closed);
        // A closed connection also ends the loop when the answer is still incomplete; that case is
        // reported below as unreachable.
        if (read.complete || read.malformed || closed || deadline.hasExpired() ||
            received.size() > request.maxAnswerBytes) {
            break;
        }
        auto waiting = qCoro(&nudge, &SocketNudge::nudged, left());
        co_await waiting;
    }
    socket.abort();
    // An incomplete, malformed or oversized answer ends in the same unreachable error, and nothing
    // is sent again.
    if (!read.complete || read.malformed || received.size() > request.maxAnswerBytes) {
        throw CashMachineConnectionException(unreachable);
    }
    co_return read.answer;
}

QCoro::Task<std::optional<QString>> readPresentedCashMachineFingerprint(QString host, int port,
                                                                        std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    QSslSocket socket;
    SocketNudge nudge(socket);
    // Nothing is sent on this connection: any certificate may be looked at.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket,
                     [&socket](const QList<QSslError>&) { socket.ignoreSslErrors(); });
    socket.connectToHostEncrypted(host, quint16(port));
    while (!socket.isEncrypted() && socket.state() != QAbstractSocket::UnconnectedState &&
           !deadline.hasExpired()) {
        auto waiting = qCoro(&nudge, &SocketNudge::nudged,
                             std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        co_await waiting;
    }
    std::optional<QString> fingerprint;
    // Only a completed handshake yields a fingerprint; a refused, reset or timed-out connection
    // gives none.
    if (socket.isEncrypted()) {
        fingerprint = cashMachineCertificateFingerprint(socket.peerCertificate());
    }
    socket.abort();
    co_return fingerprint;
}

} // namespace vostrel

#include "cash_machine_https.moc"
