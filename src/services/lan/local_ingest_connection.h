#pragma once

#include "services/lan/http_request_reader.h"
#include "services/lan/http_response.h"
#include "services/lan/local_ingest_limits.h"

#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

namespace vostrel {

class Settlement;

// One client connection of the local server, for one request. Reads the head at once and the body
// only when the server asks; answers once and closes.
class LocalIngestConnection : public QObject {
    Q_OBJECT

public:
    // Takes the socket over.
    LocalIngestConnection(QTcpSocket* socket, const LocalIngestLimits& limits, QObject* parent = nullptr);
    ~LocalIngestConnection() override;

    // Valid once headEnded was emitted: readingHead never, headComplete for a usable head.
    HttpRequestReader::State headState() const { return _reader.state(); }
    const HttpRequestHead& head() const { return _reader.head(); }
    QHostAddress peerAddress() const { return _peer; }

    // Starts reading the body; the settlement settles when it is in, too long, broken off or late,
    // or when the connection ends. body() then holds it when it came whole.
    std::shared_ptr<Settlement> readBody(qsizetype limit, std::chrono::milliseconds deadline);
    std::optional<QByteArray> body() const;

    // Sends the answer and closes. Only the first answer counts.
    void respond(const HttpResponse& response);
    bool hasResponded() const { return _responded; }
    // Drops the connection at once.
    void abort();

Q_SIGNALS:
    // The head is complete, malformed or too large.
    void headEnded();

private:
    void _read();
    void _discard();
    void _settleBody();
    void _afterWritten();
    void _close();

    QTcpSocket* _socket;
    LocalIngestLimits _limits;
    HttpRequestReader _reader;
    QHostAddress _peer;
    QTimer* _headTimer;
    QTimer* _bodyTimer;
    QTimer* _closeTimer;
    std::shared_ptr<Settlement> _bodyDone;
    bool _headAnnounced = false;
    bool _bodyClosed = false;
    bool _responded = false;
    bool _discarding = false;
    qsizetype _discarded = 0;
    bool _closed = false;
};

} // namespace vostrel
