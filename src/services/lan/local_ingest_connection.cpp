/*
 * Serves one client socket of the local server through a request reader and three single-shot
 * timers. The head is read as soon as bytes arrive and is announced once with headEnded. The body
 * is read only after readBody. One answer is written, then the connection half-closes, drains what
 * still comes, and closes. Body waiters hold a shared settlement that is settled on every way out:
 * the body completed, its deadline passed, an answer went out, or the connection closed. _close is
 * the single end; it stops the timers, aborts the socket and deletes the object later, and later
 * reads and answers see _closed and return.
 */
#include "services/lan/local_ingest_connection.h"

#include "platform/exclusive_tcp_listener.h"
#include "services/printing/settlement.h"

#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

namespace vostrel {

namespace {

// Each read takes at most this much, and the socket's own buffer is capped to the same size. A
// request that is not yet being read therefore holds at most this much in memory.
constexpr qint64 kReadChunk = 64 * 1024;

} // namespace

LocalIngestConnection::LocalIngestConnection(QTcpSocket* socket, const LocalIngestLimits& limits,
                                             QObject* parent)
    : QObject(parent)
    , _socket(socket)
    , _limits(limits)
    , _reader(limits.maxHeadBytes)
    , _peer(socket->peerAddress())
    , _headTimer(new QTimer(this))
    , _bodyTimer(new QTimer(this))
    , _closeTimer(new QTimer(this)) {
    // Parenting the socket to this object deletes it along with the connection.
    _socket->setParent(this);
    // Qt would otherwise take in whatever the client sends, however much, while a request waits.
    _socket->setReadBufferSize(kReadChunk);
    for (QTimer* timer : {_headTimer, _bodyTimer, _closeTimer}) {
        timer->setSingleShot(true);
    }
    // A head that has not ended within idleTimeout closes the connection. A body past its deadline
    // only settles the waiter, which then finds body() empty.
    connect(_headTimer, &QTimer::timeout, this, &LocalIngestConnection::_close);
    connect(_bodyTimer, &QTimer::timeout, this, &LocalIngestConnection::_settleBody);
    // The close timer runs on idleTimeout after an answer is written, and is restarted with
    // lingerTimeout once the drain begins.
    connect(_closeTimer, &QTimer::timeout, this, &LocalIngestConnection::_close);
    connect(_socket, &QTcpSocket::readyRead, this, &LocalIngestConnection::_read);
    connect(_socket, &QTcpSocket::bytesWritten, this, &LocalIngestConnection::_afterWritten);
    connect(_socket, &QTcpSocket::disconnected, this, &LocalIngestConnection::_close);
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The client half-closing after its request is no error: the answer can still go out.
        if (error != QAbstractSocket::RemoteHostClosedError || _responded) {
            _close();
        } else {
            _settleBody();
        }
    });
    // The head timer covers the time from the connection to the end of the head.
    _headTimer->start(_limits.idleTimeout);
    // The first read is queued rather than called. This way headEnded cannot fire inside the
    // constructor, before the server has connected to it, and bytes that arrived before readyRead
    // was connected are still read.
    QMetaObject::invokeMethod(this, &LocalIngestConnection::_read, Qt::QueuedConnection);
}

// Settling here wakes any coroutine still waiting on the body; that coroutine then finds the
// connection gone.
LocalIngestConnection::~LocalIngestConnection() {
    if (_bodyDone) {
        _bodyDone->settle();
    }
}

// Repeat calls return the first settlement. If the connection is closed, already answered, or its
// head was not usable, the settlement is settled at once and body() gives none. Otherwise a client
// that expects it is sent 100 Continue, the reader switches to the body with the given limit, the
// deadline starts, and bytes already waiting are fed at once.
std::shared_ptr<Settlement> LocalIngestConnection::readBody(qsizetype limit,
                                                            std::chrono::milliseconds deadline) {
    if (_bodyDone) {
        return _bodyDone;
    }
    _bodyDone = std::make_shared<Settlement>();
    if (_closed || _responded || _reader.state() != HttpRequestReader::State::headComplete) {
        _bodyDone->settle();
        return _bodyDone;
    }
    if (_reader.expectsContinue()) {
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    _reader.readBody(limit);
    _bodyTimer->start(deadline);
    _read();
    return _bodyDone;
}

// Only a body the reader finished whole is returned; a body that was too long, broken off or late
// gives none.
std::optional<QByteArray> LocalIngestConnection::body() const {
    if (_reader.state() != HttpRequestReader::State::complete) {
        return std::nullopt;
    }
    return _reader.body();
}

// The head timer stops here. The body is settled before the answer is written, so a waiting
// handler resumes either way. The close timer then bounds how long the answer may take to leave.
void LocalIngestConnection::respond(const HttpResponse& response) {
    if (_responded || _closed) {
        return;
    }
    _responded = true;
    _headTimer->stop();
    _settleBody();
    _socket->write(response.serialized());
    _closeTimer->start(_limits.idleTimeout);
}

void LocalIngestConnection::abort() {
    _close();
}

// Feeds the reader while it wants bytes and the body has not been settled. The loop stops at an
// empty socket, so the rest waits for the next readyRead. Once draining has begun, every read only
// drops bytes.
void LocalIngestConnection::_read() {
    if (_closed) {
        return;
    }
    if (_discarding) {
        _discard();
        return;
    }
    while (_reader.wantsBytes() && !_bodyClosed && _socket->bytesAvailable() > 0) {
        _reader.feed(_socket->read(kReadChunk));
    }
    // The first time the reader leaves readingHead (complete, malformed or too large), headEnded
    // fires once and the head timer stops. The return leaves the body for readBody to start.
    if (!_headAnnounced && _reader.state() != HttpRequestReader::State::readingHead) {
        _headAnnounced = true;
        _headTimer->stop();
        Q_EMIT headEnded();
        return;
    }
    // A final reader state, whole or failed, settles the waiter. Before readBody there is no
    // settlement, so nothing settles here.
    if (_bodyDone && _reader.isFinal()) {
        _settleBody();
    }
}

// Counts what is read and dropped. Past maxDiscardBytes the connection closes without waiting for
// the linger timer; with the default, the client may send 4 MiB after the answer before it is cut
// off.
void LocalIngestConnection::_discard() {
    while (_socket->bytesAvailable() > 0) {
        _discarded += _socket->read(kReadChunk).size();
    }
    if (_discarded > _limits.maxDiscardBytes) {
        _close();
    }
}

// Also marks the body closed, so _read stops feeding the reader even if bytes keep coming.
void LocalIngestConnection::_settleBody() {
    _bodyTimer->stop();
    _bodyClosed = true;
    if (_bodyDone) {
        _bodyDone->settle();
    }
}

// Runs after each write, but acts only once the whole answer has left and draining has not yet
// begun.
void LocalIngestConnection::_afterWritten() {
    if (!_responded || _discarding || _socket->bytesToWrite() > 0) {
        return;
    }
    // Closing with unread request bytes would reset the connection, and the client could lose the
    // answer: end our side, drop what still comes for a short while, then close.
    _discarding = true;
    platform::shutdownSending(_socket->socketDescriptor());
    // The close timer is restarted with lingerTimeout, replacing the idleTimeout that respond set.
    _closeTimer->start(_limits.lingerTimeout);
    // Bytes already waiting are drained at once; later ones arrive through _read, which now only
    // discards.
    _discard();
}

// Runs only once. Aborting the socket drops any unsent bytes, and deleteLater lets signal handlers
// still on the stack finish before the object goes.
void LocalIngestConnection::_close() {
    if (_closed) {
        return;
    }
    _closed = true;
    _headTimer->stop();
    _closeTimer->stop();
    _settleBody();
    _socket->abort();
    deleteLater();
}

} // namespace vostrel
