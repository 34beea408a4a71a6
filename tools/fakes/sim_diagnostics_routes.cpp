// What the agent reports about itself besides the heartbeat: events, diagnostic lines while the
// backend wants them, and the log files its heartbeat answers asked for.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_postEvent(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!stringMember(body, "type") || !stringMember(body, "occurred_at")) {
        return messageAnswer(422, "The type and occurred_at fields are required.");
    }
    _events.push_back(body);
    return jsonAnswer(201, SimJson{{"status", "recorded"}});
}

SimHttpResponse SimulatedVenueBackend::_postDiagnosticLines(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!_diagnosticsWanted) {
        return messageAnswer(409, "Diagnostics are off for this agent.");
    }
    if (!body.contains("lines") || !body["lines"].is_array()) {
        return messageAnswer(422, "The lines field is required.");
    }
    for (const SimJson& line : body["lines"]) {
        _diagnosticLines.push_back(line);
    }
    return SimHttpResponse::json(204, {});
}

SimHttpResponse SimulatedVenueBackend::_uploadLog(const SimRouteCall& call) {
    const SimHttpRequest& request = call.request;
    const QString requestId = call.param("id");
    bool open = false;
    for (const SimJson& logRequest : _heartbeatAnswer.value("log_requests", SimJson::array())) {
        if (logRequest.value("uuid", "") == requestId.toStdString()) {
            open = true;
        }
    }
    if (!open) {
        return messageAnswer(404, "No such log request.");
    }
    for (const SimJson& upload : _logUploads) {
        if (upload["request_id"] == requestId.toStdString()) {
            return messageAnswer(409, "This log request already has its file.");
        }
    }
    // Pull the one file part out of the multipart body.
    const QByteArray contentType = request.header("Content-Type").value_or(QByteArray());
    const bool multipart = contentType.startsWith("multipart/");
    const qsizetype boundaryAt = contentType.indexOf("boundary=");
    if (!multipart || boundaryAt < 0) {
        return messageAnswer(422, "A multipart file is required.");
    }
    QByteArray boundary = contentType.mid(boundaryAt + 9);
    if (boundary.startsWith('"')) {
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    }
    const QByteArray delimiter = "--" + boundary;
    const qsizetype partStart = request.body.indexOf(delimiter);
    const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", partStart);
    const qsizetype partEnd = request.body.indexOf(QByteArray("\r\n" + delimiter), headersEnd);
    if (partStart < 0 || headersEnd < 0 || partEnd < 0) {
        return messageAnswer(422, "A multipart file is required.");
    }
    const QByteArray partHeaders = request.body.mid(partStart, headersEnd - partStart);
    const QByteArray file = request.body.mid(headersEnd + 4, partEnd - headersEnd - 4);
    if (!partHeaders.contains("name=\"file\"")) {
        return messageAnswer(422, "The file field is required.");
    }
    SimJson upload = SimJson::object();
    upload["request_id"] = requestId.toStdString();
    upload["at"] = isoText(_now());
    upload["part_headers"] = partHeaders.toStdString();
    upload["bytes"] = file.size();
    // gzip members start with 1f 8b.
    upload["gzip"] = file.startsWith("\x1f\x8b");
    upload["base64"] = file.toBase64().toStdString();
    _logUploads.push_back(std::move(upload));
    return SimHttpResponse::json(204, {});
}

} // namespace vostrel::fakes
