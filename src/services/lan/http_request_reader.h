#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <memory>
#include <optional>

namespace vostrel {

// The request line and headers of one HTTP/1.1 request.
struct HttpRequestHead {
    QByteArray method;
    // The request target as sent, and its path without query or fragment.
    QByteArray target;
    QByteArray path;
    // Names in lower case, in the order received.
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (name in lower case); repeated headers are joined with ", " as HTTP
    // allows, so a repeated credential never equals the real one.
    std::optional<QByteArray> header(QByteArrayView lowerCaseName) const;
};

// Reads one request from the bytes of a connection with the nodejs http-parser. It stops after the
// head so that the server can refuse a request (no token, busy) before a byte of its body is
// taken, and reads the body only when asked, with a size limit. Free of sockets and timers so that
// it can be fed anything.
class HttpRequestReader {
public:
    enum class State {
        // Waiting for more of the head.
        readingHead,
        // The head is complete; the body waits until readBody.
        headComplete,
        readingBody,
        // The whole request is in.
        complete,
        // Not HTTP/1.x as the parser knows it: never reaches a route.
        malformed,
        headTooLarge,
        bodyTooLarge,
    };

    explicit HttpRequestReader(qsizetype maxHeadBytes);
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    // Takes the next bytes of the connection. In headComplete they are only kept; in a final
    // state they are dropped.
    void feed(QByteArrayView bytes);
    // Starts on the body (only in headComplete). A body longer than limit bytes ends in
    // bodyTooLarge, as soon as its declared length shows it.
    void readBody(qsizetype limit);

    State state() const { return _state; }
    bool isFinal() const;
    // Whether more bytes are wanted now.
    bool wantsBytes() const { return _state == State::readingHead || _state == State::readingBody; }
    const HttpRequestHead& head() const { return _head; }
    const QByteArray& body() const { return _body; }
    // The client waits for "100 Continue" before it sends the body.
    bool expectsContinue() const;

    struct Parser;

private:
    void _parseHead();
    void _parseBody();

    std::unique_ptr<Parser> _parser;
    State _state = State::readingHead;
    qsizetype _maxHeadBytes;
    qsizetype _headBytes = 0;
    qsizetype _bodyLimit = 0;
    QByteArray _pending;
    HttpRequestHead _head;
    QByteArray _body;
};

} // namespace vostrel
