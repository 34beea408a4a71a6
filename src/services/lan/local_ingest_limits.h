#pragma once

#include <QtCore/QtGlobal>

#include <chrono>

namespace vostrel {

// What one client may cost the local server.
struct LocalIngestLimits {
    // Request line and headers together.
    qsizetype maxHeadBytes = 16 * 1024;
    // From the connection to the end of the head; also how long an answer may take to leave.
    std::chrono::milliseconds idleTimeout{15000};
    // From the start of the body to its end.
    std::chrono::milliseconds bodyDeadline{10000};
    int maxInFlight = 32;
    // Open connections, in flight or not yet; beyond this a new one is refused at once.
    int maxConnections = 256;
    qsizetype maxPrintBodyBytes = 1'048'576;
    qsizetype maxEventBodyBytes = 1'048'576;
    qsizetype maxLanBodyBytes = 4'194'304;
    // After an answer to a request whose body was not read, what is still read and dropped so that
    // the client sees the answer rather than a reset.
    qsizetype maxDiscardBytes = 4 * 1'048'576;
    std::chrono::milliseconds lingerTimeout{2000};
};

} // namespace vostrel
