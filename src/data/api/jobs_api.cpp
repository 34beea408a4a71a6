/*
 * Wraps the agent's job endpoints on a shared ApiClient: claiming the next job, completing or
 * failing it with or without a claim token, renewing its lease, reporting prints made offline and
 * listing recent jobs. Every call first lets throwIfAuthRevoked raise on a revoked agent, then
 * reads the status. The claimed variants return whether the claim still held, and renewJob folds
 * the answer's body and status into one LeaseRenewal value, so callers can decide without
 * inspecting HTTP details.
 */
#include "data/api/jobs_api.h"

#include "models/lease_seconds.h"
#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// The job id goes through encodePathSegment before the action is appended, giving
// /api/agent/jobs/<id>/complete and the like.
QString jobPath(const QString& jobId, const char* action) {
    return QStringLiteral("/api/agent/jobs/") + encodePathSegment(jobId) + QLatin1Char('/') +
           QLatin1String(action);
}

Json claimTokenBody(const QString& claimToken) {
    Json json = Json::object();
    json["claim_token"] = claimToken.toStdString();
    return json;
}

} // namespace

QCoro::Task<std::optional<PrintJob>> JobsApi::claimNextJob() {
    // The only call that uses the long timeout; 204 means no job is waiting.
    auto call = _api.send("POST", QStringLiteral("/api/agent/jobs/next"), std::nullopt, _api.longTimeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status == 204) {
        co_return std::nullopt;
    }
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("claimNextJob"));
    }
    // Json::parse throws on a body it cannot read, and that error goes to the caller.
    const Json json = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size());
    co_return PrintJob::fromClaimJson(json);
}

QCoro::Task<> JobsApi::completeJob(QString jobId) {
    auto call = _api.send("POST", jobPath(jobId, "complete"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("completeJob"));
    }
}

QCoro::Task<bool> JobsApi::completeClaimedJob(QString jobId, QString claimToken) {
    auto call =
        _api.send("POST", jobPath(jobId, "complete"), jsonBody(claimTokenBody(claimToken)), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    // 409 is reported as superseded (true), the same outcome as a success answer whose
    // "superseded" is true.
    if (answer.status == 409) {
        co_return true;
    }
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("completeClaimedJob"));
    }
    // A success without a JSON object body counts as not superseded.
    const auto json = answer.jsonMap();
    if (!json) {
        co_return false;
    }
    const auto it = json->find("superseded");
    co_return it != json->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<> JobsApi::failJob(QString jobId, QString errorMessage) {
    JobFailRequestDto failure;
    failure.errorMessage = std::move(errorMessage);
    auto call = _api.send("POST", jobPath(jobId, "fail"), jsonBody(failure.toJson()), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("failJob"));
    }
}

QCoro::Task<bool> JobsApi::failClaimedJob(QString jobId, JobFailRequestDto failure) {
    auto call = _api.send("POST", jobPath(jobId, "fail"), jsonBody(failure.toJson()), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    // Here 409 gives false, so the caller learns that the failure was not recorded against its
    // claim; any success gives true.
    if (answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        answer.throwUnexpected(QStringLiteral("failClaimedJob"));
    }
    co_return true;
}

QCoro::Task<LeaseRenewalResult> JobsApi::renewJob(QString jobId, QString claimToken) {
    // Declared outside the try so the answer is still in scope after it; only HttpClientError is
    // caught, and any other error from the send goes to the caller.
    HttpAnswer answer;
    try {
        auto call =
            _api.send("POST", jobPath(jobId, "renew"), jsonBody(claimTokenBody(claimToken)), _api.timeout());
        answer = co_await call;
    } catch (const HttpClientError&) {
        // A renew that got no answer tells nothing about the claim; the lease may still run out.
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::unknown};
    }
    answer.throwIfAuthRevoked();
    const std::optional<Json> json = answer.jsonMap();
    QString result;
    if (json) {
        // "result" wins when both keys exist; "status" is read only when "result" is missing.
        auto it = json->find("result");
        if (it == json->end()) {
            it = json->find("status");
        }
        if (it != json->end() && it->is_string()) {
            result = QString::fromStdString(it->get<std::string>());
        }
    }
    if (result == QLatin1String("ok") || result == QLatin1String("renewed")) {
        // json is set here, since result is non-empty only when it was read; leaseSecondsOf takes
        // the new lease length from this answer.
        co_return LeaseRenewalResult{leaseSecondsOf(*json), LeaseRenewal::renewed};
    }
    if (result == QLatin1String("superseded") || result == QLatin1String("lease_expired")) {
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::superseded};
    }
    if (result == QLatin1String("already_printed")) {
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::alreadyPrinted};
    }
    // Reached only when the body names none of the results above, so the HTTP status decides.
    switch (answer.status) {
    case 404: {
        // A server without the route answers its framework's own 404; a 404 about the job means the
        // job is gone, which for us is the same as losing the claim.
        const QString message = answer.message().value_or(QString()).toLower();
        const bool noRoute =
            message.contains(QLatin1String("route")) && message.contains(QLatin1String("could not be found"));
        co_return LeaseRenewalResult{std::nullopt,
                                     noRoute ? LeaseRenewal::unsupported : LeaseRenewal::superseded};
    }
    case 405:
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::unsupported};
    case 409:
    case 410:
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::superseded};
    default:
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::unknown};
    }
}

QCoro::Task<> JobsApi::reportOfflinePrints(Json prints) {
    // A non-array or an empty array sends no request at all.
    if (!prints.is_array() || prints.empty()) {
        co_return;
    }
    Json body = Json::object();
    body["prints"] = std::move(prints);
    auto call =
        _api.send("POST", QStringLiteral("/api/agent/jobs/offline-prints"), jsonBody(body), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("reportOfflinePrints"));
    }
}

QCoro::Task<QList<PrintJobRecordDto>> JobsApi::getRecentJobs() {
    auto call = _api.send("GET", QStringLiteral("/api/agent/jobs?limit=50"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getRecentJobs"));
    }
    // A missing or non-array jobs list throws, and each record goes through fromJson, so one
    // malformed record fails the whole fetch.
    const Json json = answer.object();
    const auto jobs = json.find("jobs");
    if (jobs == json.end() || !jobs->is_array()) {
        throw MalformedDataError(QStringLiteral("The job history has no jobs list"));
    }
    QList<PrintJobRecordDto> records;
    for (const Json& item : *jobs) {
        records.append(PrintJobRecordDto::fromJson(item));
    }
    co_return records;
}

} // namespace vostrel
