#include "sim_http_server.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace vostrel::fakes {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 64 * 1024 * 1024;
constexpr const char* kBufferProperty = "vostrelSimBuffer";
constexpr const char* kBusyProperty = "vostrelSimBusy";

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray serialize(const SimHttpResponse& response) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    const bool hasBody = response.status != 204 && response.status != 304;
    if (hasBody) {
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out += "Connection: keep-alive\r\n\r\n";
    if (hasBody) {
        out += response.body;
    }
    return out;
}

// Ends the connection at once, the way a crashed or reset peer would (no TLS close notify).
void resetConnection(QTcpSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

QByteArray SimHttpRequest::path() const {
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray SimHttpRequest::query() const {
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

std::optional<QByteArray> SimHttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

SimHttpResponse SimHttpResponse::json(int status, const QByteArray& body) {
    SimHttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

SimHttpServer::SimHttpServer(Handler handler, std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , _handler(std::move(handler))
    , _tls(std::move(tls)) {
    if (_tls) {
        auto* sslServer = new QSslServer(this);
        sslServer->setSslConfiguration(*_tls);
        // A client that refuses our certificate just goes away; nothing to do on this side.
        _server = sslServer;
    } else {
        _server = new QTcpServer(this);
    }
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &SimHttpServer::_accept);
}

SimHttpServer::~SimHttpServer() = default;

bool SimHttpServer::listen(const QHostAddress& address, quint16 port) {
    return _server->listen(address, port);
}

quint16 SimHttpServer::port() const {
    return _server->serverPort();
}

void SimHttpServer::_accept() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) {
            _read(socket);
        }
    }
}

void SimHttpServer::_read(QTcpSocket* socket) {
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, buffer);
    if (socket->property(kBusyProperty).toBool()) {
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes) {
            socket->write(serialize(SimHttpResponse::json(413, "{\"message\":\"headers too large\"}")));
            socket->disconnectFromHost();
        }
        return;
    }
    SimHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        socket->write(serialize(SimHttpResponse::json(400, "{\"message\":\"bad request line\"}")));
        socket->disconnectFromHost();
        return;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0 || contentLength > kMaxBodyBytes) {
                socket->write(serialize(SimHttpResponse::json(413, "{\"message\":\"bad body length\"}")));
                socket->disconnectFromHost();
                return;
            }
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            socket->write(
                serialize(SimHttpResponse::json(501, "{\"message\":\"chunked bodies not supported\"}")));
            socket->disconnectFromHost();
            return;
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    if (buffer.size() - bodyStart < contentLength) {
        return;
    }
    request.body = buffer.mid(bodyStart, contentLength);
    socket->setProperty(kBufferProperty, buffer.mid(bodyStart + contentLength));

    const SimHttpAction action = _handler(request);
    _finish(socket, action);
}

void SimHttpServer::_finish(QTcpSocket* socket, const SimHttpAction& action) {
    const QPointer<QTcpSocket> guard(socket);
    if (action.deferred) {
        socket->setProperty(kBusyProperty, true);
        action.deferred([this, guard](SimHttpAction later) {
            if (guard) {
                later.deferred = nullptr;
                _finish(guard, later);
            }
        });
        return;
    }
    auto finish = [this, guard, action] {
        if (!guard) {
            return;
        }
        if (action.closeWithoutAnswer) {
            resetConnection(guard);
            return;
        }
        if (action.cutAnswer) {
            guard->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{");
            guard->disconnectFromHost();
            return;
        }
        if (action.bodyBytesThenClose || action.bodyBytesThenStall) {
            const QByteArray whole = serialize(action.response);
            const qsizetype head = whole.size() - action.response.body.size();
            const qsizetype sent =
                action.bodyBytesThenClose ? *action.bodyBytesThenClose : *action.bodyBytesThenStall;
            guard->write(whole.left(head + sent));
            if (action.bodyBytesThenClose) {
                guard->disconnectFromHost();
            } else {
                // Busy for good: nothing more is read or sent on this connection.
                guard->setProperty(kBusyProperty, true);
            }
            return;
        }
        guard->write(serialize(action.response));
        guard->setProperty(kBusyProperty, false);
        if (!guard->property(kBufferProperty).toByteArray().isEmpty()) {
            _read(guard);
        }
    };
    if (action.delayMs > 0) {
        socket->setProperty(kBusyProperty, true);
        QTimer::singleShot(action.delayMs, this, finish);
    } else {
        finish();
    }
}

} // namespace vostrel::fakes
