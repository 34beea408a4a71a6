/*
 * Turns an HttpResponse into the bytes of an HTTP/1.1 answer: the status line, the caller's
 * headers, then Content-Type, Content-Length and "Connection: close", then the body.
 */
#include "services/lan/http_response.h"

namespace vostrel {

namespace {

// A status not listed still gets a phrase, the word "Status"; HTTP clients go by the number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QByteArray HttpResponse::serialized() const {
    QByteArray out;
    out.reserve(256 + body.size());
    out.append("HTTP/1.1 ").append(QByteArray::number(status)).append(' ').append(reasonPhrase(status));
    out.append("\r\n");
    // The caller's headers are written as given and come before the ones added here.
    for (const auto& [name, value] : headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!contentType.isEmpty()) {
        out.append("Content-Type: ").append(contentType).append("\r\n");
    }
    // A 204 carries neither a length nor a body, even when body is not empty.
    if (status != 204) {
        out.append("Content-Length: ").append(QByteArray::number(body.size())).append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    if (status != 204) {
        out.append(body);
    }
    return out;
}

} // namespace vostrel
