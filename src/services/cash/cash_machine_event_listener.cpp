/*
 * Accepts TCP connections from the cash machine on an exclusively bound port and splits each
 * connection's byte stream into events at zero bytes. start binds the socket and hands it to a
 * QTcpServer. _accept vets each peer, keeps a Connection record per socket in _connections and
 * wires its signals. _read cuts the incoming bytes into events, and _deliver parses each one and
 * passes it to the observer. _close and stop remove a record and disconnect its socket before
 * aborting it, so no handler runs on a torn-down connection.
 */
#include "services/cash/cash_machine_event_listener.h"

#include "platform/exclusive_tcp_listener.h"
#include "shared/logger.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace vostrel {

CashMachineEventListener::CashMachineEventListener(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options)) {
}

CashMachineEventListener::~CashMachineEventListener() {
    stop();
}

bool CashMachineEventListener::start() {
    // A second start while already listening keeps the existing server and reports success without
    // binding again.
    if (_server != nullptr) {
        return true;
    }
    const platform::ListenerSocket socket =
        platform::openExclusiveTcpListener(_options.address.toIPv4Address(), _options.port, 16);
    auto* server = new QTcpServer(this);
    // If the server cannot adopt an opened descriptor, nothing owns it yet, so it is closed here
    // before the server is deleted.
    if (!socket.isOpen() || !server->setSocketDescriptor(socket.descriptor)) {
        if (socket.isOpen()) {
            platform::closeSocketDescriptor(socket.descriptor);
        }
        delete server;
        logWarning(QStringLiteral("Cash machine event listener error"),
                   QStringLiteral("operating system error ") + QString::number(socket.errorCode));
        return false;
    }
    // _server is set only after the socket is adopted, so boundPort and _accept see a server only
    // while one is really listening.
    _server = server;
    connect(_server, &QTcpServer::newConnection, this, &CashMachineEventListener::_accept);
    connect(_server, &QTcpServer::acceptError, this, [](QAbstractSocket::SocketError error) {
        logWarning(QStringLiteral("Cash machine event listener error"),
                   QStringLiteral("socket error ") + QString::number(int(error)));
    });
    logInfo(QStringLiteral("Cash machine event listener bound tcp/") +
            QString::number(_server->serverPort()) + QStringLiteral(" — waiting for the machine to connect"));
    return true;
}

void CashMachineEventListener::stop() {
    // Clearing _server first makes boundPort report none and ends a running _accept loop, which
    // matters when an observer calls stop from inside that loop.
    QTcpServer* server = std::exchange(_server, nullptr);
    // Keys are copied before the hash is cleared. Each socket is disconnected from this object
    // before abort, so its disconnected and error handlers cannot run _read or _close afterwards.
    // deleteLater keeps a socket alive while one of its own signals may still be on the stack.
    const QList<QTcpSocket*> sockets = _connections.keys();
    _connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (server != nullptr) {
        server->close();
        server->deleteLater();
    }
}

std::optional<quint16> CashMachineEventListener::boundPort() const {
    return _server != nullptr ? std::optional<quint16>(_server->serverPort()) : std::nullopt;
}

void CashMachineEventListener::_accept() {
    // The loop checks _server again on each pass because an observer reached through _read below
    // may call stop in the middle of the loop.
    while (_server != nullptr && _server->hasPendingConnections()) {
        QTcpSocket* socket = _server->nextPendingConnection();
        const QString label = socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
        logInfo(QStringLiteral("Cash machine connected from ") + label);
        // When no acceptsPeer is set, every peer is refused.
        if (!_options.acceptsPeer || !_options.acceptsPeer(socket->peerAddress())) {
            logWarning(QStringLiteral("Cash machine events refused from ") +
                       socket->peerAddress().toString() +
                       QStringLiteral(": not the configured cash machine"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _connections.insert(socket, Connection{{}, false, 0, label});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        // Bytes still in the socket are read first, so a last terminated event is delivered before
        // the record is dropped and the event count is logged.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _read(socket);
            const auto it = _connections.constFind(socket);
            if (it == _connections.cend()) {
                return;
            }
            logInfo(QStringLiteral("Cash machine disconnected from ") + it->label +
                    (it->delivered > 0 ? QStringLiteral(" after ") + QString::number(it->delivered) +
                                             QStringLiteral(" event(s)")
                                       : QStringLiteral(" without sending an event")));
            _close(socket);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            // A remote close is left to the disconnected handler, which logs the count. An error
            // on a socket that was already closed is ignored.
            if (error == QAbstractSocket::RemoteHostClosedError || !_connections.contains(socket)) {
                return;
            }
            logWarning(QStringLiteral("Cash machine event connection from ") +
                           _connections.value(socket).label + QStringLiteral(" failed"),
                       socket->errorString());
            _close(socket);
        });
        // Data that arrived before the signals were connected would otherwise wait for the next
        // readyRead.
        _read(socket);
    }
}

void CashMachineEventListener::_read(QTcpSocket* socket) {
    // Sockets that are not tracked, because they were closed or refused, are ignored.
    auto it = _connections.find(socket);
    if (it == _connections.end()) {
        return;
    }
    QByteArray data = socket->readAll();
    qsizetype at = 0;
    // Example: an empty buffer and data "a\0b" deliver "a", then keep "b" buffered until a later
    // read brings its terminator.
    while (at < data.size()) {
        const qsizetype end = data.indexOf('\0', at);
        const QByteArrayView piece = QByteArrayView(data).sliced(at, (end < 0 ? data.size() : end) - at);
        if (!it->skipping) {
            it->buffer.append(piece);
            // The size is checked after appending, so the buffer may go past maxEventBytes by up
            // to one read before it is dropped.
            if (it->buffer.size() > _options.maxEventBytes) {
                logWarning(QStringLiteral("Cash machine event exceeded ") +
                           QString::number(_options.maxEventBytes) +
                           QStringLiteral("B without a terminator — dropping the buffer"));
                it->buffer.clear();
                // squeeze frees the memory, not just the contents.
                it->buffer.squeeze();
                it->skipping = true;
            }
        }
        if (end < 0) {
            break;
        }
        at = end + 1;
        // The terminator of a dropped event only ends skipping. Nothing is delivered for it.
        if (it->skipping) {
            it->skipping = false;
            continue;
        }
        const QByteArray bytes = std::exchange(it->buffer, QByteArray());
        _deliver(*it, bytes);
        // The observer may have called stop or closed this socket, which changes _connections, so
        // the iterator is looked up again before it is used.
        it = _connections.find(socket);
        if (it == _connections.end()) {
            return;
        }
    }
}

void CashMachineEventListener::_deliver(Connection& connection, const QByteArray& bytes) {
    // Empty text, such as two terminators in a row or bare whitespace, is ignored and not counted.
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty()) {
        return;
    }
    try {
        const CashMachineEvent event = CashMachineEvent::parse(text);
        // The count rises only after parsing succeeds. An exception from the observer is caught
        // and logged too, after the event was already counted.
        ++connection.delivered;
        logCashMachineEvent(event);
        if (_options.observer) {
            _options.observer(event);
        }
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Cash machine event could not be handled"), error);
    }
}

void CashMachineEventListener::_close(QTcpSocket* socket) {
    // A socket that was already removed is left alone, so the disconnected and error handlers may
    // both call this without harm.
    if (_connections.remove(socket) == 0) {
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace vostrel
