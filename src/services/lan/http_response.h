#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

namespace vostrel {

// One answer of the local server. The connection is always closed after it.
struct HttpResponse {
    int status = 200;
    // Empty: no body and no content type.
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The bytes on the wire, with Content-Length (none for 204) and "Connection: close".
    QByteArray serialized() const;
};

} // namespace vostrel
