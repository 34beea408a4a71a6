#include "simulated_venue_backend.h"

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <QtNetwork/QSslKey>

namespace vostrel::fakes {

namespace {

QByteArray dump(const SimJson& json) {
    return QByteArray::fromStdString(json.dump());
}

SimHttpResponse jsonAnswer(int status, const SimJson& json) {
    return SimHttpResponse::json(status, dump(json));
}

SimHttpResponse messageAnswer(int status, const char* message) {
    SimJson json = SimJson::object();
    json["message"] = message;
    return jsonAnswer(status, json);
}

std::string isoText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

SimJson parseBody(const QByteArray& body) {
    return SimJson::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

std::optional<QString> stringMember(const SimJson& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Ids the agent may send as numbers or as text.
std::optional<QString> idMember(const SimJson& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromStdString(it->dump());
}

SimJson headersJson(const QList<QPair<QByteArray, QByteArray>>& headers) {
    SimJson json = SimJson::array();
    for (const auto& [name, value] : headers) {
        json.push_back(SimJson::array({name.toStdString(), value.toStdString()}));
    }
    return json;
}

} // namespace

SimFault SimFault::fromJson(const SimJson& json) {
    SimFault fault;
    fault.method = stringMember(json, "method").value_or(QString()).toUtf8();
    fault.path = stringMember(json, "path").value_or(QString()).toUtf8();
    if (const auto it = json.find("status"); it != json.end() && it->is_number_integer()) {
        fault.status = it->get<int>();
    }
    if (const auto it = json.find("body"); it != json.end()) {
        fault.body = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : dump(*it);
    }
    if (const auto it = json.find("delay_ms"); it != json.end() && it->is_number_integer()) {
        fault.delayMs = it->get<int>();
    }
    if (const auto it = json.find("times"); it != json.end() && it->is_number_integer()) {
        fault.times = it->get<int>();
    }
    const QString action = stringMember(json, "action").value_or(QStringLiteral("answer"));
    if (action == QLatin1String("reset")) {
        fault.action = Action::reset;
    } else if (action == QLatin1String("drop_answer")) {
        fault.action = Action::dropAnswer;
    }
    return fault;
}

std::optional<QByteArray> SimLoggedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

SimJson SimLoggedRequest::toJson() const {
    SimJson json = SimJson::object();
    json["time"] = isoText(time);
    json["method"] = method.toStdString();
    json["path"] = target.toStdString();
    json["headers"] = headersJson(headers);
    // Uploads are gzip inside multipart: text only when it is text.
    const QString text = QString::fromUtf8(body);
    if (text.toUtf8() == body) {
        json["body"] = text.toStdString();
    } else {
        json["body_base64"] = body.toBase64().toStdString();
    }
    return json;
}

SimJson SimJobRecord::toJson() const {
    SimJson json = SimJson::object();
    json["uuid"] = uuid.toStdString();
    json["status"] = status.toStdString();
    json["queued_at"] = isoText(queuedAt);
    SimJson claimList = SimJson::array();
    for (const Claim& claim : claims) {
        SimJson item = SimJson::object();
        item["claim_token"] = claim.token.toStdString();
        item["agent_id"] = claim.agentId.toStdString();
        item["at"] = isoText(claim.at);
        item["lease_until"] = isoText(claim.leaseUntil);
        claimList.push_back(std::move(item));
    }
    json["claims"] = std::move(claimList);
    SimJson reportList = SimJson::array();
    for (const Report& report : reports) {
        SimJson item = SimJson::object();
        item["kind"] = report.kind.toStdString();
        item["claim_token"] =
            report.claimToken ? SimJson(report.claimToken->toStdString()) : SimJson(nullptr);
        item["at"] = isoText(report.at);
        item["body"] = report.body;
        reportList.push_back(std::move(item));
    }
    json["reports"] = std::move(reportList);
    json["failure_code"] = failureCode ? SimJson(failureCode->toStdString()) : SimJson(nullptr);
    json["error_message"] = errorMessage ? SimJson(errorMessage->toStdString()) : SimJson(nullptr);
    json["uncertain"] = uncertain;
    json["printer_id"] = printerId ? SimJson(printerId->toStdString()) : SimJson(nullptr);
    json["job"] = job;
    return json;
}

SimulatedVenueBackend::SimulatedVenueBackend(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options))
    , _authority(std::make_unique<TestCertificateAuthority>()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(_authority->serverCertificate());
    tls.setPrivateKey(_authority->serverKey());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    _api = std::make_unique<SimHttpServer>([this](const SimHttpRequest& r) { return _handleApi(r); }, tls);
    _control = std::make_unique<SimHttpServer>([this](const SimHttpRequest& r) { return _handleControl(r); });
    _venue = SimJson::parse(R"({
        "venue": {"id": 7, "name": "Demo Cafe", "pos_pin_length": 4, "cashier_print_stations_enabled": false,
                  "rounding_granularity": 100},
        "service_areas": [
            {"id": 1, "uuid": "area-cashier", "name": "Cashier", "type": "cashier", "delivery_mode": "agent"},
            {"id": 2, "uuid": "area-kitchen", "name": "Kitchen", "type": "operational", "delivery_mode": "agent"}],
        "bindings": [],
        "device_printers": [],
        "secondary_display": {"mode": "off", "image_urls": [], "transition": "fade", "interval_seconds": 6},
        "print_config": {"version": 1, "enabled": true, "printers": [], "routes": [], "assigned_area_ids": [],
                         "agents": [], "areas": [{"id": 1, "name": "Cashier", "type": "cashier"},
                                                 {"id": 2, "name": "Kitchen", "type": "operational"}],
                         "fallback_after_seconds": 60},
        "brand": {"name": "Vostrel", "short_name": "Vostrel", "color_primary": "#5850EC"},
        "staff": [{"pin": "1234", "name": "Ayu"}],
        "pairing": {"accepting": true, "code_a": null},
        "self_order_kiosk_enabled": true,
        "sales_summary": {"totals": {"orders": 12, "customers": 15, "gross_sales": 1250000, "net_sales": 1100000},
                          "payment_methods": [{"method": "cash", "amount": 600000, "order_count": 7}],
                          "top_items": [], "trend": {"granularity": "hour", "points": []}}
    })");
    _venue["staff"][0]["pin"] = _options.staffPin.toStdString();
    _venue["venue"]["slug"] = _options.venueSlug.toStdString();
    _heartbeatAnswer = SimJson::object();
}

SimulatedVenueBackend::SimulatedVenueBackend(QObject* parent)
    : SimulatedVenueBackend(Options{}, parent) {
}

SimulatedVenueBackend::~SimulatedVenueBackend() = default;

bool SimulatedVenueBackend::start() {
    if (!_api->listen(QHostAddress::LocalHost, _options.apiPort) ||
        !_control->listen(QHostAddress::LocalHost, _options.controlPort)) {
        return false;
    }
    _caFilePath = _options.caFilePath;
    if (_caFilePath.isEmpty()) {
        // A fresh private directory rather than a fixed name in /tmp, which another user could
        // have planted a link at.
        _caDirectory =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("vostrel-sim-XXXXXX")));
        if (!_caDirectory->isValid()) {
            return false;
        }
        _caFilePath = _caDirectory->filePath(QStringLiteral("vostrel-sim-ca.pem"));
    }
    return _authority->writeCaFile(_caFilePath);
}

QString SimulatedVenueBackend::baseUrl() const {
    return QStringLiteral("https://localhost:%1").arg(_api->port());
}

QString SimulatedVenueBackend::controlUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_control->port());
}

QDateTime SimulatedVenueBackend::_now() const {
    return QDateTime::currentDateTimeUtc().addSecs(_clockOffsetSeconds);
}

QString SimulatedVenueBackend::enqueueJob(SimJson job) {
    if (!job.is_object()) {
        job = SimJson::object();
    }
    SimJobRecord record;
    record.uuid = stringMember(job, "uuid").value_or(QString());
    if (record.uuid.isEmpty()) {
        record.uuid = _options.fixedJobIds ? QStringLiteral("job-%1").arg(_nextJobNumber)
                                           : QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    ++_nextJobNumber;
    job.erase("uuid");
    if (!job.contains("type")) {
        job["type"] = "print";
    }
    if (!job.contains("payload")) {
        job["payload"] = SimJson::object();
    }
    record.job = std::move(job);
    record.queuedAt = _now();
    _jobs.push_back(std::move(record));
    return _jobs.back().uuid;
}

void SimulatedVenueBackend::addFault(SimFault fault) {
    _faults.push_back(std::move(fault));
}

void SimulatedVenueBackend::clearFaults() {
    _faults.clear();
}

void SimulatedVenueBackend::advanceClock(int seconds) {
    _clockOffsetSeconds += seconds;
}

void SimulatedVenueBackend::setCredentialsRevoked(bool revoked) {
    _revoked = revoked;
}

std::vector<SimLoggedRequest> SimulatedVenueBackend::requestsTo(const QByteArray& path) const {
    std::vector<SimLoggedRequest> matching;
    for (const SimLoggedRequest& request : _requestLog) {
        const qsizetype mark = request.target.indexOf('?');
        if ((mark < 0 ? request.target : request.target.left(mark)) == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

const SimJobRecord* SimulatedVenueBackend::job(const QString& uuid) const {
    for (const SimJobRecord& record : _jobs) {
        if (record.uuid == uuid) {
            return &record;
        }
    }
    return nullptr;
}

SimJson SimulatedVenueBackend::jobsJson() const {
    SimJson list = SimJson::array();
    for (const SimJobRecord& record : _jobs) {
        list.push_back(record.toJson());
    }
    SimJson json = SimJson::object();
    json["jobs"] = std::move(list);
    return json;
}

void SimulatedVenueBackend::mergeVenue(const SimJson& patch) {
    if (patch.is_object()) {
        for (auto it = patch.begin(); it != patch.end(); ++it) {
            _venue[it.key()] = it.value();
        }
    }
}

void SimulatedVenueBackend::setHeartbeatAnswer(SimJson answer) {
    _heartbeatAnswer = std::move(answer);
}

SimJson SimulatedVenueBackend::receivedJson() const {
    SimJson pairings = SimJson::array();
    for (const Pairing& pairing : _pairings) {
        pairings.push_back({{"agent_id", pairing.agentId.toStdString()},
                            {"pairing_key", pairing.pairingKey.toStdString()},
                            {"code_a", pairing.codeA.toStdString()},
                            {"code_b", pairing.codeB.toStdString()},
                            {"status", pairing.status.toStdString()}});
    }
    SimJson json = SimJson::object();
    json["heartbeats"] = _heartbeats;
    json["events"] = _events;
    json["diagnostic_lines"] = _diagnosticLines;
    json["log_uploads"] = _logUploads;
    json["offline_prints"] = _offlinePrints;
    json["floats"] = _floats;
    json["pairings"] = std::move(pairings);
    return json;
}

bool SimulatedVenueBackend::confirmPairing(const QString& agentId) {
    return _settlePairing(agentId, "confirmed");
}

bool SimulatedVenueBackend::rejectPairing(const QString& agentId) {
    return _settlePairing(agentId, "rejected");
}

bool SimulatedVenueBackend::expirePairing(const QString& agentId) {
    return _settlePairing(agentId, "expired");
}

bool SimulatedVenueBackend::_settlePairing(const QString& agentId, const char* status) {
    for (Pairing& pairing : _pairings) {
        if (pairing.agentId == agentId && pairing.status == QLatin1String("awaiting_b")) {
            pairing.status = QLatin1String(status);
            return true;
        }
    }
    return false;
}

bool SimulatedVenueBackend::_pinAccepted(const SimJson& body) const {
    const auto pin = stringMember(body, "pin");
    if (!pin) {
        return false;
    }
    for (const SimJson& staff : _venue["staff"]) {
        if (staff.value("pin", "") == pin->toStdString()) {
            return true;
        }
    }
    return false;
}

std::optional<SimFault> SimulatedVenueBackend::_takeFault(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) {
            continue;
        }
        const bool prefix = it->path.endsWith('*');
        const bool matches = prefix ? path.startsWith(it->path.chopped(1)) : path == it->path;
        if (!matches) {
            continue;
        }
        SimFault fault = *it;
        if (it->times > 0 && --it->times == 0) {
            _faults.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

SimHttpAction SimulatedVenueBackend::_handleApi(const SimHttpRequest& request) {
    _requestLog.push_back({_now(), request.method, request.target, request.headers, request.body});
    SimHttpAction action;
    const std::optional<SimFault> fault = _takeFault(request);
    if (!fault) {
        action.response = _route(request);
        return action;
    }
    action.delayMs = fault->delayMs;
    switch (fault->action) {
    case SimFault::Action::reset:
        action.closeWithoutAnswer = true;
        break;
    case SimFault::Action::dropAnswer:
        _route(request);
        action.cutAnswer = true;
        break;
    case SimFault::Action::answer:
        if (fault->status) {
            action.response = SimHttpResponse::json(*fault->status, fault->body);
        } else {
            action.response = _route(request);
        }
        break;
    }
    return action;
}

bool SimulatedVenueBackend::_authorised(const SimHttpRequest& request) const {
    if (_revoked) {
        return false;
    }
    const QByteArray expected = "Bearer " + _options.agentSecret.toUtf8();
    if (request.header("Authorization") != expected) {
        return false;
    }
    // An agent may leave its id out; when it sends one it must be its own, or one a confirmed
    // pairing handed out (the simulator gives every paired agent its one secret).
    const auto agentId = request.header("X-Agent-Id");
    if (!agentId || *agentId == _options.agentId.toUtf8()) {
        return true;
    }
    for (const Pairing& pairing : _pairings) {
        if (pairing.status == QLatin1String("confirmed") && pairing.agentId.toUtf8() == *agentId) {
            return true;
        }
    }
    return false;
}

SimHttpResponse SimulatedVenueBackend::_route(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    const QByteArray& method = request.method;
    static const QByteArray jobsPrefix = "/api/agent/jobs/";

    if (method == "POST" && path == "/api/agent/jobs/next") {
        if (!_authorised(request)) {
            return messageAnswer(401, "Unauthenticated.");
        }
        Q_EMIT claimRequested(QString::fromUtf8(request.header("X-Agent-Id").value_or(QByteArray())));
        return _claimNext(request);
    }
    if (method == "GET" && path == "/api/agent/jobs") {
        if (!_authorised(request)) {
            return messageAnswer(401, "Unauthenticated.");
        }
        return _recentJobs();
    }
    if (method == "POST" && path == "/api/agent/jobs/offline-prints") {
        if (!_authorised(request)) {
            return messageAnswer(401, "Unauthenticated.");
        }
        const SimJson body = parseBody(request.body);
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
    if (method == "POST" && path.startsWith(jobsPrefix)) {
        const QList<QByteArray> parts = path.mid(jobsPrefix.size()).split('/');
        if (parts.size() == 2) {
            if (!_authorised(request)) {
                return messageAnswer(401, "Unauthenticated.");
            }
            const QString uuid = QUrl::fromPercentEncoding(parts[0]);
            return _jobAction(uuid, QString::fromLatin1(parts[1]), request);
        }
    }
    if (path.startsWith("/api/agent/pair/") || path.startsWith("/api/agent/discover/")) {
        return _pairingRoute(request);
    }
    if (path.startsWith("/api/agent/venue/") || path.startsWith("/api/agent/venues/") ||
        path.startsWith("/api/agent/sales/summary/venue/") ||
        path.startsWith("/api/agent/cash-machine/float/venue/")) {
        return _venueRoute(request);
    }
    if (method == "GET" && path == "/api/agent/brand") {
        return jsonAnswer(200, _venue["brand"]);
    }
    if (method == "POST" && path == "/api/agent/revoke") {
        if (!_authorised(request)) {
            return messageAnswer(401, "Unauthenticated.");
        }
        _revoked = true;
        return SimHttpResponse::json(204, {});
    }
    return _agentRoute(request);
}

// The paired agent's own calls besides jobs.
SimHttpResponse SimulatedVenueBackend::_agentRoute(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    const QByteArray& method = request.method;
    const bool known =
        path == "/api/agent/heartbeat" || path == "/api/agent/events" ||
        path == "/api/agent/diagnostics/lines" || path.startsWith("/api/agent/log-requests/") ||
        path == "/api/agent/venue_printers" || path == "/api/agent/register_areas" ||
        path == "/api/agent/service_areas" || path.startsWith("/api/agent/print_config") ||
        path.startsWith("/api/agent/sales/summary") || path.startsWith("/api/agent/cash-machine/float");
    if (!known) {
        return messageAnswer(404, "The route could not be found.");
    }
    if (!_authorised(request)) {
        return messageAnswer(401, "Unauthenticated.");
    }
    const bool multipart = request.header("Content-Type").value_or(QByteArray()).startsWith("multipart/");
    const SimJson body = (request.body.isEmpty() || multipart) ? SimJson::object() : parseBody(request.body);
    if (body.is_discarded()) {
        return messageAnswer(400, "Malformed JSON.");
    }
    const QDateTime now = _now();

    if (method == "POST" && path == "/api/agent/heartbeat") {
        SimJson beat = SimJson::object();
        beat["at"] = isoText(now);
        beat["body"] = request.body.isEmpty() ? SimJson(nullptr) : body;
        _heartbeats.push_back(std::move(beat));
        SimJson answer = _heartbeatAnswer;
        if (!answer.contains("print_config_version")) {
            answer["print_config_version"] = _venue["print_config"]["version"];
        }
        return jsonAnswer(200, answer);
    }
    if (method == "POST" && path == "/api/agent/events") {
        if (!stringMember(body, "type") || !stringMember(body, "occurred_at")) {
            return messageAnswer(422, "The type and occurred_at fields are required.");
        }
        _events.push_back(body);
        return jsonAnswer(201, SimJson{{"status", "recorded"}});
    }
    if (method == "POST" && path == "/api/agent/diagnostics/lines") {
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
    if (method == "POST" && path.startsWith("/api/agent/log-requests/") && path.endsWith("/upload")) {
        const QByteArray id = path.mid(int(strlen("/api/agent/log-requests/")));
        const QString requestId = QUrl::fromPercentEncoding(id.left(id.size() - int(strlen("/upload"))));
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
        upload["at"] = isoText(now);
        upload["part_headers"] = partHeaders.toStdString();
        upload["bytes"] = file.size();
        // gzip members start with 1f 8b.
        upload["gzip"] = file.startsWith("\x1f\x8b");
        upload["base64"] = file.toBase64().toStdString();
        _logUploads.push_back(std::move(upload));
        return SimHttpResponse::json(204, {});
    }
    if (path == "/api/agent/venue_printers") {
        if (method == "PUT") {
            if (!body.contains("bindings") || !body["bindings"].is_array()) {
                return messageAnswer(422, "The bindings field is required.");
            }
            SimJson stored = SimJson::array();
            for (SimJson binding : body["bindings"]) {
                if (!binding.is_object() || !binding.contains("service_area_id")) {
                    return messageAnswer(422, "Each binding needs a service_area_id.");
                }
                binding["delivery_mode"] = "agent";
                binding["updated_at"] = isoText(now);
                binding["updated_by_agent_uuid"] = _options.agentId.toStdString();
                stored.push_back(std::move(binding));
            }
            _venue["bindings"] = stored;
            return jsonAnswer(200, SimJson{{"bindings", stored}});
        }
        SimJson answer = SimJson::object();
        answer["bindings"] = _venue["bindings"];
        answer["device_printers"] = _venue["device_printers"];
        answer["secondary_display"] = _venue["secondary_display"];
        return jsonAnswer(200, answer);
    }
    if (method == "POST" && path == "/api/agent/register_areas") {
        if (!body.contains("service_area_ids") || !body["service_area_ids"].is_array()) {
            return messageAnswer(422, "The service area ids field is required.");
        }
        SimJson registered = SimJson::array();
        SimJson skipped = SimJson::array();
        SimJson stale = SimJson::array();
        for (const SimJson& id : body["service_area_ids"]) {
            bool found = false;
            for (const SimJson& area : _venue["service_areas"]) {
                if (area["id"] == id) {
                    registered.push_back(area);
                    found = true;
                }
            }
            if (!found) {
                skipped.push_back({{"id", id}, {"name", ""}, {"reason", "removed"}});
                stale.push_back(id.is_string() ? id.get<std::string>() : id.dump());
            }
        }
        _venue["registration"] = body;
        return jsonAnswer(
            200,
            SimJson{{"registered", registered}, {"skipped", skipped}, {"stale_service_area_ids", stale}});
    }
    if (method == "GET" && path == "/api/agent/service_areas") {
        return jsonAnswer(200,
                          SimJson{{"service_areas", _venue["service_areas"]}, {"venue", _venue["venue"]}});
    }
    if (method == "GET" && path == "/api/agent/print_config") {
        return jsonAnswer(200, SimJson{{"data", _venue["print_config"]}});
    }
    if (method == "PUT" && path == "/api/agent/print_config/overrides") {
        if (!_pinAccepted(body)) {
            return messageAnswer(422, "PIN was not accepted");
        }
        if (!body.contains("overrides") || !body["overrides"].is_array()) {
            return messageAnswer(422, "The overrides field is required.");
        }
        SimJson& config = _venue["print_config"];
        SimJson routes = SimJson::array();
        for (const SimJson& route : config["routes"]) {
            if (route.value("scope", "global") != "device" ||
                route.value("agent_id", "") != _options.agentId.toStdString()) {
                routes.push_back(route);
            }
        }
        for (const SimJson& choice : body["overrides"]) {
            if (choice.value("printer_id", SimJson(nullptr)).is_null()) {
                continue;
            }
            const auto text = [](const SimJson& value) {
                return value.is_string() ? value.get<std::string>() : value.dump();
            };
            routes.push_back({{"service_area_id", text(choice["service_area_id"])},
                              {"role", choice.value("role", "receipt")},
                              {"scope", "device"},
                              {"agent_id", _options.agentId.toStdString()},
                              {"printer_id", text(choice["printer_id"])},
                              {"backup_printer_id", nullptr}});
        }
        config["routes"] = routes;
        config["version"] = config["version"].get<int>() + 1;
        return jsonAnswer(200, SimJson{{"data", config}});
    }
    if (method == "POST" && path == "/api/agent/sales/summary") {
        if (!_pinAccepted(body)) {
            return messageAnswer(422, "PIN was not accepted");
        }
        SimJson summary = _venue["sales_summary"];
        summary["from"] = body.value("from", "");
        summary["to"] = body.value("to", "");
        return jsonAnswer(200, summary);
    }
    if (method == "POST" && path.startsWith("/api/agent/cash-machine/float")) {
        if (!_pinAccepted(body)) {
            return messageAnswer(422, "PIN was not accepted");
        }
        if (path == "/api/agent/cash-machine/float") {
            const QString id = QStringLiteral("float-%1").arg(_nextFloat++);
            _floats.push_back({{"uuid", id.toStdString()}, {"start", body}, {"finish", nullptr}});
            return jsonAnswer(200, SimJson{{"uuid", id.toStdString()}, {"operator_name", "Ayu"}});
        }
        const QList<QByteArray> parts = path.split('/');
        if (parts.size() == 7 && parts[6] == "finish") {
            const std::string id = QUrl::fromPercentEncoding(parts[5]).toStdString();
            for (SimJson& record : _floats) {
                if (record["uuid"] == id) {
                    record["finish"] = body;
                    return jsonAnswer(200, SimJson{{"uuid", id}, {"status", body.value("status", "")}});
                }
            }
            return messageAnswer(404, "No such float.");
        }
    }
    return messageAnswer(404, "The route could not be found.");
}

// Venue-scoped calls of an unpaired (POS-only) agent: the venue slug stands in for credentials.
SimHttpResponse SimulatedVenueBackend::_venueRoute(const SimHttpRequest& request) {
    const QList<QByteArray> parts = request.path().split('/');
    const SimJson body = request.body.isEmpty() ? SimJson::object() : parseBody(request.body);
    if (body.is_discarded()) {
        return messageAnswer(400, "Malformed JSON.");
    }
    const QString slug = _options.venueSlug;
    auto slugAt = [&parts](int index) {
        return QUrl::fromPercentEncoding(parts.value(index));
    };
    const QByteArray& method = request.method;
    // /api/agent/venue/{slug}/settings, /api/agent/venue/{slug}/staff-pin
    if (parts.size() == 6 && parts[3] == "venue") {
        if (slugAt(4) != slug) {
            return messageAnswer(404, "Venue not found.");
        }
        if (method == "GET" && parts[5] == "settings") {
            return jsonAnswer(200, _venue["venue"]);
        }
        if (method == "POST" && parts[5] == "staff-pin") {
            for (const SimJson& staff : _venue["staff"]) {
                if (body.contains("pin") && staff["pin"] == body["pin"]) {
                    return jsonAnswer(200, SimJson{{"name", staff["name"]}});
                }
            }
            return messageAnswer(422, "PIN was not accepted");
        }
    }
    // /api/agent/venues/{slug}/entry-options
    if (parts.size() == 6 && parts[3] == "venues" && parts[5] == "entry-options" && method == "GET") {
        if (slugAt(4) != slug) {
            return messageAnswer(404, "Venue not found.");
        }
        return jsonAnswer(200, SimJson{{"self_order_kiosk_enabled", _venue["self_order_kiosk_enabled"]}});
    }
    // /api/agent/sales/summary/venue/{slug}
    if (parts.size() == 7 && parts[3] == "sales" && method == "POST") {
        if (slugAt(6) != slug) {
            return messageAnswer(404, "Venue not found.");
        }
        if (!_pinAccepted(body)) {
            return messageAnswer(422, "PIN was not accepted");
        }
        return jsonAnswer(200, _venue["sales_summary"]);
    }
    // /api/agent/cash-machine/float/venue/{slug}[/{id}/finish]
    if (parts.size() >= 7 && parts[3] == "cash-machine" && method == "POST") {
        if (slugAt(6) != slug) {
            return messageAnswer(404, "Venue not found.");
        }
        if (!_pinAccepted(body)) {
            return messageAnswer(422, "PIN was not accepted");
        }
        if (parts.size() == 7) {
            const QString id = QStringLiteral("float-%1").arg(_nextFloat++);
            _floats.push_back({{"uuid", id.toStdString()}, {"start", body}, {"finish", nullptr}});
            return jsonAnswer(200, SimJson{{"uuid", id.toStdString()}, {"operator_name", "Ayu"}});
        }
        if (parts.size() == 9 && parts[8] == "finish") {
            const std::string id = slugAt(7).toStdString();
            for (SimJson& record : _floats) {
                if (record["uuid"] == id) {
                    record["finish"] = body;
                    return jsonAnswer(200, SimJson{{"uuid", id}, {"status", body.value("status", "")}});
                }
            }
            return messageAnswer(404, "No such float.");
        }
    }
    return messageAnswer(404, "The route could not be found.");
}

SimHttpResponse SimulatedVenueBackend::_pairingRoute(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    const QByteArray& method = request.method;
    const QString pairingKey = QStringLiteral("vr-") + _options.venueSlug;
    const SimJson settings = _venue.value("pairing", SimJson::object());
    const bool accepting = settings.is_object() && settings.value("accepting", true) == true;
    const std::optional<QString> requiredCodeA = stringMember(settings, "code_a");
    if (method == "GET" && path.startsWith("/api/agent/discover/")) {
        const QString key = QUrl::fromPercentEncoding(path.mid(int(strlen("/api/agent/discover/"))));
        if (key.toLower() != pairingKey) {
            return messageAnswer(404, "No venue has this pairing key.");
        }
        return jsonAnswer(200, SimJson{{"venue_id", _venue["venue"]["id"]},
                                       {"venue_name", _venue["venue"]["name"]},
                                       {"venue_slug", _options.venueSlug.toStdString()},
                                       {"venue_logo_url", nullptr},
                                       {"accepts_pairing", accepting}});
    }
    if (method == "POST" && path == "/api/agent/pair/init") {
        const SimJson body = parseBody(request.body);
        const auto key = stringMember(body, "pairing_key");
        const auto codeA = stringMember(body, "code_a");
        if (!key || !codeA) {
            return messageAnswer(422, "The pairing key and code are required.");
        }
        if (key->toLower() != pairingKey) {
            return messageAnswer(404, "No venue has this pairing key.");
        }
        if (!accepting) {
            return messageAnswer(403, "This venue does not accept agents.");
        }
        if (requiredCodeA && *requiredCodeA != *codeA) {
            return messageAnswer(401, "Code A does not match.");
        }
        Pairing pairing;
        pairing.agentId = QStringLiteral("agent-paired-%1").arg(_nextPairing++);
        pairing.codeA = *codeA;
        pairing.codeB = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(100000, 1000000));
        pairing.pairingKey = *key;
        pairing.status =
            _options.autoConfirmPairing ? QStringLiteral("confirmed") : QStringLiteral("awaiting_b");
        _pairings.push_back(pairing);
        return jsonAnswer(200, SimJson{{"agent_id", pairing.agentId.toStdString()},
                                       {"code_b", pairing.codeB.toStdString()}});
    }
    if (method == "GET" && path == "/api/agent/pair/status") {
        const QString agentId = QUrlQuery(QString::fromUtf8(request.query()))
                                    .queryItemValue(QStringLiteral("agent_id"), QUrl::FullyDecoded);
        for (const Pairing& pairing : _pairings) {
            if (pairing.agentId != agentId) {
                continue;
            }
            SimJson answer = SimJson::object();
            answer["status"] = pairing.status.toStdString();
            if (pairing.status == QLatin1String("confirmed")) {
                // The simulator serves one agent identity: a confirmed pairing gets its credentials.
                answer["agent_secret"] = _options.agentSecret.toStdString();
                answer["venue_id"] = _venue["venue"]["id"];
                answer["venue_name"] = _venue["venue"]["name"];
                answer["venue_slug"] = _options.venueSlug.toStdString();
            }
            return jsonAnswer(200, answer);
        }
        return messageAnswer(404, "Pairing session not found.");
    }
    return messageAnswer(404, "The route could not be found.");
}

SimHttpResponse SimulatedVenueBackend::_claimNext(const SimHttpRequest& request) {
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

SimHttpResponse SimulatedVenueBackend::_jobAction(const QString& uuid, const QString& action,
                                                  const SimHttpRequest& request) {
    SimJobRecord* record = nullptr;
    for (SimJobRecord& candidate : _jobs) {
        if (candidate.uuid == uuid) {
            record = &candidate;
        }
    }
    if (record == nullptr) {
        return messageAnswer(404, "Job not found.");
    }
    const QDateTime now = _now();
    const SimJson body = request.body.isEmpty() ? SimJson::object() : parseBody(request.body);
    if (body.is_discarded()) {
        return messageAnswer(400, "Malformed JSON.");
    }
    const std::optional<QString> token = stringMember(body, "claim_token");
    const QString currentToken = record->claims.empty() ? QString() : record->claims.back().token;
    // Without a token the agent speaks for whichever claim there is (an older agent).
    const bool current = !token || *token == currentToken;
    const bool finished =
        record->status == QLatin1String("printed") || record->status == QLatin1String("failed");

    if (action == QLatin1String("renew")) {
        if (record->status == QLatin1String("printed")) {
            return jsonAnswer(200, SimJson{{"result", "already_printed"}});
        }
        if (!current || finished) {
            return jsonAnswer(409, SimJson{{"result", "superseded"}});
        }
        if (record->claims.empty() || record->claims.back().leaseUntil <= now) {
            // A lapsed claim is gone even when nobody took the job since: it is claimable again.
            return jsonAnswer(409, SimJson{{"result", "lease_expired"}});
        }
        record->claims.back().leaseUntil = now.addSecs(_options.leaseSeconds);
        SimJson answer = SimJson::object();
        answer["result"] = "renewed";
        answer["lease_seconds"] = _options.leaseSeconds;
        answer["lease_until"] = isoText(record->claims.back().leaseUntil);
        answer["server_time"] = isoText(now);
        return jsonAnswer(200, answer);
    }
    if (action == QLatin1String("complete")) {
        if (!current) {
            record->reports.push_back({QStringLiteral("stale_complete"), token, now, body});
            return jsonAnswer(409,
                              SimJson{{"message", "Another claim holds this job."}, {"superseded", true}});
        }
        if (record->status == QLatin1String("printed")) {
            // The same claim completing twice (a lost answer) is fine.
            return jsonAnswer(200, SimJson{{"status", "printed"}});
        }
        record->reports.push_back({QStringLiteral("complete"), token, now, body});
        record->status = QStringLiteral("printed");
        record->printedAt = now;
        return jsonAnswer(200, SimJson{{"status", "printed"}});
    }
    if (action == QLatin1String("fail")) {
        if (!current || record->status == QLatin1String("printed")) {
            record->reports.push_back({QStringLiteral("stale_fail"), token, now, body});
            return messageAnswer(409, "Another claim holds this job.");
        }
        const auto message = stringMember(body, "error_message");
        if (!message) {
            return messageAnswer(422, "The error message field is required.");
        }
        record->reports.push_back({QStringLiteral("fail"), token, now, body});
        record->status = QStringLiteral("failed");
        record->failedAt = now;
        record->errorMessage = message;
        record->failureCode = stringMember(body, "failure_code");
        record->uncertain = body.contains("uncertain") && body["uncertain"] == true;
        record->printerId = idMember(body, "printer_id");
        return jsonAnswer(200, SimJson{{"status", "failed"}});
    }
    return messageAnswer(404, "The route could not be found.");
}

SimHttpResponse SimulatedVenueBackend::_recentJobs() const {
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

SimHttpAction SimulatedVenueBackend::_handleControl(const SimHttpRequest& request) {
    SimHttpAction action;
    const QByteArray path = request.path();
    const QByteArray& method = request.method;
    const SimJson body = request.body.isEmpty() ? SimJson::object() : parseBody(request.body);
    if (body.is_discarded()) {
        action.response = messageAnswer(400, "Malformed JSON.");
        return action;
    }
    if (method == "GET" && path == "/control/info") {
        SimJson info = SimJson::object();
        info["base_url"] = baseUrl().toStdString();
        info["control_url"] = controlUrl().toStdString();
        info["ca_file"] = _caFilePath.toStdString();
        info["agent_id"] = _options.agentId.toStdString();
        info["agent_secret"] = _options.agentSecret.toStdString();
        info["venue_slug"] = _options.venueSlug.toStdString();
        action.response = jsonAnswer(200, info);
    } else if (method == "POST" && path == "/control/jobs") {
        const QString uuid = enqueueJob(body);
        action.response = jsonAnswer(201, SimJson{{"uuid", uuid.toStdString()}});
    } else if (method == "GET" && path == "/control/jobs") {
        action.response = jsonAnswer(200, jobsJson());
    } else if (method == "POST" && path == "/control/faults") {
        addFault(SimFault::fromJson(body));
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "DELETE" && path == "/control/faults") {
        clearFaults();
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "GET" && path == "/control/requests") {
        SimJson list = SimJson::array();
        for (const SimLoggedRequest& logged : _requestLog) {
            list.push_back(logged.toJson());
        }
        action.response = jsonAnswer(200, SimJson{{"requests", list}});
    } else if (method == "DELETE" && path == "/control/requests") {
        clearRequestLog();
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "POST" && path == "/control/clock") {
        advanceClock(body.value("advance_seconds", 0));
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "GET" && path == "/control/venue") {
        action.response = jsonAnswer(200, _venue);
    } else if (method == "PATCH" && path == "/control/venue") {
        mergeVenue(body);
        action.response = jsonAnswer(200, _venue);
    } else if (method == "PUT" && path == "/control/heartbeat-answer") {
        setHeartbeatAnswer(body);
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "GET" && path == "/control/received") {
        action.response = jsonAnswer(200, receivedJson());
    } else if (method == "POST" && path == "/control/diagnostics") {
        _diagnosticsWanted = body.value("wanted", true);
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "POST" && path == "/control/pairings/confirm") {
        const bool confirmed = confirmPairing(stringMember(body, "agent_id").value_or(QString()));
        action.response =
            confirmed ? SimHttpResponse::json(204, {}) : messageAnswer(404, "No pairing is waiting.");
    } else if (method == "POST" &&
               (path == "/control/pairings/reject" || path == "/control/pairings/expire")) {
        const QString agentId = stringMember(body, "agent_id").value_or(QString());
        const bool settled = path.endsWith("/reject") ? rejectPairing(agentId) : expirePairing(agentId);
        action.response =
            settled ? SimHttpResponse::json(204, {}) : messageAnswer(404, "No pairing is waiting.");
    } else if (method == "POST" && path == "/control/credentials") {
        setCredentialsRevoked(body.value("revoked", false));
        action.response = SimHttpResponse::json(204, {});
    } else {
        action.response = messageAnswer(404, "No such control operation.");
    }
    return action;
}

} // namespace vostrel::fakes
