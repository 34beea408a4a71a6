#include "data/api/diagnostics_api.h"

#include "shared/agent_exceptions.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

QCoro::Task<> DiagnosticsApi::postEvent(Json event) {
    auto call = _api.send("POST", QStringLiteral("/api/agent/events"), jsonBody(event), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    const int status = answer.status;
    if (status == 200 || status == 201 || status == 204) {
        co_return;
    }
    // Refusals that sending again cannot change; 408 and 429 are the backend asking for later.
    const bool refused =
        status == 400 || status == 402 || (status >= 404 && status <= 499 && status != 408 && status != 429);
    if (refused) {
        const QString message = QStringLiteral("postEvent refused: ") + QString::number(status) +
                                QLatin1Char(' ') + answer.message().value_or(QString());
        throw EventRejectedException(message.trimmed());
    }
    answer.throwUnexpected(QStringLiteral("postEvent"));
}

QCoro::Task<bool> DiagnosticsApi::postDiagnosticLines(QList<DiagnosticLineDto> lines) {
    Json list = Json::array();
    for (const DiagnosticLineDto& line : lines) {
        list.push_back(line.toJson());
    }
    Json body = Json::object();
    body["lines"] = std::move(list);
    auto call =
        _api.send("POST", QStringLiteral("/api/agent/diagnostics/lines"), jsonBody(body), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("postDiagnosticLines"));
    }
    co_return true;
}

QCoro::Task<bool> DiagnosticsApi::uploadLogRequest(QString requestId, QByteArray gzippedLog) {
    // A log takes longer than an ordinary call on a slow line.
    constexpr std::chrono::milliseconds limit = std::chrono::seconds(120);
    UploadFile file;
    file.fieldName = "file";
    file.fileName = "vostrel_agent.log.gz";
    file.contentType = "application/octet-stream";
    file.bytes = std::move(gzippedLog);
    auto call = _api.upload(QStringLiteral("/api/agent/log-requests/") + encodePathSegment(requestId) +
                                QStringLiteral("/upload"),
                            std::move(file), limit);
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status == 404 || answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("uploadLogRequest"));
    }
    co_return true;
}

} // namespace vostrel
