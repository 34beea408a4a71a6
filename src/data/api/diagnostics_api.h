#pragma once

#include "data/api/api_client.h"
#include "shared/diagnostic_line_dto.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

namespace vostrel {

// What the agent tells the backend about itself besides the heartbeat: events, the diagnostic
// lines the backend asked for, and the log files it requested. 401 and 403 are
// AuthRevokedException throughout.
class DiagnosticsApi {
public:
    explicit DiagnosticsApi(ApiClient& api)
        : _api(api) {}

    // Throws EventRejectedException when the backend refuses the event for good.
    QCoro::Task<> postEvent(nlohmann::ordered_json event);
    // False when the backend no longer wants lines (409).
    QCoro::Task<bool> postDiagnosticLines(QList<DiagnosticLineDto> lines);
    // Uploads the gzip-compressed log; false when the request is gone or closed (404, 409).
    QCoro::Task<bool> uploadLogRequest(QString requestId, QByteArray gzippedLog);

private:
    ApiClient& _api;
};

} // namespace vostrel
