#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QSslConfiguration>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace vostrel::fakes {

struct SimHttpRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const;
    QByteArray query() const;
    // The first header of that name, compared without case; none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct SimHttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Sent after the usual ones (a redirect's Location).
    QList<QPair<QByteArray, QByteArray>> headers;

    static SimHttpResponse json(int status, const QByteArray& body);
};

// What to do with a request: answer it, maybe late, or end the connection without an answer.
struct SimHttpAction {
    SimHttpResponse response;
    int delayMs = 0;
    // Reset the connection without a byte of answer. HTTP clients (QtNetwork among them) quietly
    // send the request again on a new connection when this happens, a few times at most.
    bool closeWithoutAnswer = false;
    // Send the head of an answer and one byte of its body, then close: the client has seen the answer begin
    // and cannot send again, so it fails; the work behind the request stays done.
    bool cutAnswer = false;
    // Send the head (announcing the whole body) and only this many bytes of the body, then close
    // the connection: a body that ends early.
    std::optional<qsizetype> bodyBytesThenClose;
    // Send the head and this many bytes of the body, then nothing more while the connection stays
    // open: a transfer that stalls.
    std::optional<qsizetype> bodyBytesThenStall;
    // When set, the answer comes later: the server calls it with a function that takes the final
    // action (which may itself be late, a reset or a cut). The connection waits meanwhile.
    std::function<void(std::function<void(SimHttpAction)>)> deferred;
};

// A small HTTP/1.1 server for the fakes: keep-alive, Content-Length bodies, one request at a time
// per connection, and the faults a real network shows (late answers, resets). Not for the product:
// it trusts its loopback clients.
class SimHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<SimHttpAction(const SimHttpRequest&)>;

    // With a TLS configuration the server speaks HTTPS only.
    explicit SimHttpServer(Handler handler, std::optional<QSslConfiguration> tls = std::nullopt,
                           QObject* parent = nullptr);
    ~SimHttpServer() override;

    // Listens on the address (loopback by default) and the port (0: any free one).
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    bool isTls() const { return _tls.has_value(); }

private:
    void _accept();
    void _read(QTcpSocket* socket);
    void _finish(QTcpSocket* socket, const SimHttpAction& action);

    Handler _handler;
    std::optional<QSslConfiguration> _tls;
    QTcpServer* _server;
};

} // namespace vostrel::fakes
