// The job endpoints: claims with their leases and tokens, reports under a claim, renewals, the
// prints made offline and the recent history.
#include "simulated_venue_backend.h"

#include <QtCore/QUuid>

namespace vostrel::fakes {

namespace {

// The last job queued under that id, as the backend finds it.
SimJobRecord* jobRecord(std::vector<SimJobRecord>& jobs, const QString& uuid) {
    SimJobRecord* record = nullptr;
    for (SimJobRecord& candidate : jobs) {
        if (candidate.uuid == uuid) {
            record = &candidate;
        }
    }
    return record;
}

// A report on a job (renew, complete, fail), read against the job's claims.
struct JobReport {
    SimJobRecord& record;
    SimJson body;
    std::optional<QString> token;
    // Without a token the agent speaks for whichever claim there is (an older agent).
    bool current = false;
    bool finished = false;
};

// Finds the job and reads the report's body for act; an unknown job (404) or a body that is not
// JSON (400) is answered without it.
template <typename Act>
SimHttpResponse onReport(std::vector<SimJobRecord>& jobs, const SimRouteCall& call, Act act) {
    SimJobRecord* record = jobRecord(jobs, call.param("uuid"));
    if (record == nullptr) {
        return messageAnswer(404, "Job not found.");
    }
    const QByteArray& bytes = call.request.body;
    JobReport report{*record, bytes.isEmpty() ? SimJson::object() : parseBody(bytes)};
    if (report.body.is_discarded()) {
        return messageAnswer(400, "Malformed JSON.");
    }
    report.token = stringMember(report.body, "claim_token");
    const QString currentToken = record->claims.empty() ? QString() : record->claims.back().token;
    report.current = !report.token || *report.token == currentToken;
    report.finished = record->status == QLatin1String("printed") || record->status == QLatin1String("failed");
    return act(report);
}

} // namespace

SimHttpResponse SimulatedVenueBackend::_claimNext(const SimRouteCall& call) {
    const SimHttpRequest& request = call.request;
    Q_EMIT claimRequested(QString::fromUtf8(request.header("X-Agent-Id").value_or(QByteArray())));
    const QDateTime now = _now();
    for (SimJobRecord& record : _jobs) {
        const bool claimable =
            record.status == QLatin1String("pending") ||
            (record.status == QLatin1String("claimed") && record.claims.back().leaseUntil <= now);
        if (!claimable) {
            continue;
        }
        SimJobRecord::Claim claim;
        claim.token = QStringLiteral("ct-%1-%2")
                          .arg(_nextToken++)
                          .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        claim.agentId = QString::fromUtf8(request.header("X-Agent-Id").value_or(QByteArray()));
        claim.at = now;
        claim.leaseUntil = now.addSecs(_options.leaseSeconds);
        record.claims.push_back(claim);
        record.status = QStringLiteral("claimed");

        SimJson answer = SimJson::object();
        answer["uuid"] = record.uuid.toStdString();
        for (auto it = record.job.begin(); it != record.job.end(); ++it) {
            answer[it.key()] = it.value();
        }
        answer["claim_token"] = claim.token.toStdString();
        answer["lease_seconds"] = _options.leaseSeconds;
        answer["lease_until"] = isoText(claim.leaseUntil);
        answer["server_time"] = isoText(now);
        return jsonAnswer(200, answer);
    }
    return SimHttpResponse::json(204, {});
}

SimHttpResponse SimulatedVenueBackend::_renewJob(const SimRouteCall& call) {
    return onReport(_jobs, call, [this](JobReport& report) {
        SimJobRecord& record = report.record;
        const QDateTime now = _now();
        if (record.status == QLatin1String("printed")) {
            return jsonAnswer(200, SimJson{{"result", "already_printed"}});
        }
        if (!report.current || report.finished) {
            return jsonAnswer(409, SimJson{{"result", "superseded"}});
        }
        if (record.claims.empty() || record.claims.back().leaseUntil <= now) {
            // A lapsed claim is gone even when nobody took the job since: it is claimable again.
            return jsonAnswer(409, SimJson{{"result", "lease_expired"}});
        }
        record.claims.back().leaseUntil = now.addSecs(_options.leaseSeconds);
        SimJson answer = SimJson::object();
        answer["result"] = "renewed";
        answer["lease_seconds"] = _options.leaseSeconds;
        answer["lease_until"] = isoText(record.claims.back().leaseUntil);
        answer["server_time"] = isoText(now);
        return jsonAnswer(200, answer);
    });
}

SimHttpResponse SimulatedVenueBackend::_completeJob(const SimRouteCall& call) {
    return onReport(_jobs, call, [this](JobReport& report) {
        SimJobRecord& record = report.record;
        const QDateTime now = _now();
        if (!report.current) {
            record.reports.push_back({QStringLiteral("stale_complete"), report.token, now, report.body});
            return jsonAnswer(409,
                              SimJson{{"message", "Another claim holds this job."}, {"superseded", true}});
        }
        if (record.status == QLatin1String("printed")) {
            // The same claim completing twice (a lost answer) is fine.
            return jsonAnswer(200, SimJson{{"status", "printed"}});
        }
        record.reports.push_back({QStringLiteral("complete"), report.token, now, report.body});
        record.status = QStringLiteral("printed");
        record.printedAt = now;
        return jsonAnswer(200, SimJson{{"status", "printed"}});
    });
}

SimHttpResponse SimulatedVenueBackend::_failJob(const SimRouteCall& call) {
    return onReport(_jobs, call, [this](JobReport& report) {
        SimJobRecord& record = report.record;
        const SimJson& body = report.body;
        const QDateTime now = _now();
        if (!report.current || record.status == QLatin1String("printed")) {
            record.reports.push_back({QStringLiteral("stale_fail"), report.token, now, body});
            return messageAnswer(409, "Another claim holds this job.");
        }
        const auto message = stringMember(body, "error_message");
        if (!message) {
            return messageAnswer(422, "The error message field is required.");
        }
        record.reports.push_back({QStringLiteral("fail"), report.token, now, body});
        record.status = QStringLiteral("failed");
        record.failedAt = now;
        record.errorMessage = message;
        record.failureCode = stringMember(body, "failure_code");
        record.uncertain = body.contains("uncertain") && body["uncertain"] == true;
        record.printerId = idMember(body, "printer_id");
        return jsonAnswer(200, SimJson{{"status", "failed"}});
    });
}

SimHttpResponse SimulatedVenueBackend::_reportOfflinePrints(const SimRouteCall& call) {
    const SimJson body = parseBody(call.request.body);
    if (!body.is_object() || !body.contains("prints") || !body["prints"].is_array()) {
        return messageAnswer(422, "The prints field is required.");
    }
    for (const SimJson& print : body["prints"]) {
        _offlinePrints.push_back(print);
    }
    SimJson answer = SimJson::object();
    answer["accepted"] = body["prints"].size();
    return jsonAnswer(200, answer);
}

SimHttpResponse SimulatedVenueBackend::_getRecentJobs(const SimRouteCall&) {
    SimJson list = SimJson::array();
    const size_t first = _jobs.size() > 50 ? _jobs.size() - 50 : 0;
    for (size_t i = _jobs.size(); i > first; --i) {
        const SimJobRecord& record = _jobs[i - 1];
        SimJson item = SimJson::object();
        item["uuid"] = record.uuid.toStdString();
        item["type"] = record.job.value("type", "print");
        item["status"] = record.status.toStdString();
        item["printed_offline"] = false;
        const SimJson& payload = record.job.value("payload", SimJson::object());
        if (payload.is_object() && payload.contains("order_number")) {
            item["order_number"] = payload["order_number"];
        }
        if (payload.is_object() && payload.contains("display_label")) {
            item["label"] = payload["display_label"];
        }
        item["attempts"] = record.claims.size();
        item["error_message"] =
            record.errorMessage ? SimJson(record.errorMessage->toStdString()) : SimJson(nullptr);
        item["queued_at"] = isoText(record.queuedAt);
        item["printed_at"] =
            record.printedAt.isValid() ? SimJson(isoText(record.printedAt)) : SimJson(nullptr);
        item["failed_at"] = record.failedAt.isValid() ? SimJson(isoText(record.failedAt)) : SimJson(nullptr);
        list.push_back(std::move(item));
    }
    SimJson answer = SimJson::object();
    answer["jobs"] = std::move(list);
    return jsonAnswer(200, answer);
}

} // namespace vostrel::fakes
