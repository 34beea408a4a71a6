// Failures of the way to a server rather than of the program: they pass through the clients
// unchanged and are told apart by kind, for friendlyErrorMessage and for callers that retry.
#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace vostrel {

// Any failure of the HTTP client itself; the message is the client's own, in English.
class HttpClientError : public std::runtime_error {
public:
    explicit HttpClientError(const QString& message);

    QString message() const { return QString::fromUtf8(what()); }
};

// The call's time limit passed before the answer was complete.
class TimeoutError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// No connection: refused, host not found, or reset by the other side.
class ConnectionError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// The TLS handshake failed (certificate not trusted, wrong host name, protocol mismatch).
class TlsError : public HttpClientError {
public:
    using HttpClientError::HttpClientError;
};

// An answer whose shape is not what the reader expected (a member missing or of the wrong type).
class MalformedDataError : public std::runtime_error {
public:
    explicit MalformedDataError(const QString& message);
};

} // namespace vostrel
