/*
 * Runs a simulated venue backend for tests and demos, with two loopback HTTP servers: an HTTPS
 * agent API whose TLS identity comes from a test certificate authority, and a plain-HTTP control
 * interface. Every agent request is logged. It is then checked against the scripted faults, and
 * finally served as a release download or handed to the route table. Control requests call the
 * same public methods that tests use directly, so both paths change the same state: the job list,
 * the venue JSON, the fault list, the clock offset, the pairings and the revoked flag. start()
 * must succeed before either URL has a usable port.
 */
#include "simulated_venue_backend.h"

#include <QtCore/QDir>
#include <QtCore/QUuid>
#include <QtNetwork/QSslKey>

namespace vostrel::fakes {

namespace {

// Each header becomes a two-element [name, value] array, so the output keeps repeated headers and
// their order, which a JSON object could not.
SimJson headersJson(const QList<QPair<QByteArray, QByteArray>>& headers) {
    SimJson json = SimJson::array();
    for (const auto& [name, value] : headers) {
        json.push_back(SimJson::array({name.toStdString(), value.toStdString()}));
    }
    return json;
}

} // namespace

// Members that are missing or of the wrong type keep the struct's defaults. An absent "status"
// leaves it unset, which means the work is done and answered late. An absent "times" stays at -1,
// which means the fault lasts until cleared.
SimFault SimFault::fromJson(const SimJson& json) {
    SimFault fault;
    // A missing method becomes empty, which matches any method. A missing path becomes empty,
    // which matches only an empty request path.
    fault.method = stringMember(json, "method").value_or(QString()).toUtf8();
    fault.path = stringMember(json, "path").value_or(QString()).toUtf8();
    if (const auto it = json.find("status"); it != json.end() && it->is_number_integer()) {
        fault.status = it->get<int>();
    }
    if (const auto it = json.find("body"); it != json.end()) {
        // A string body is sent as its raw text. Any other JSON value is sent as its serialised
        // text, so {"error":"x"} becomes that object's JSON.
        fault.body = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : jsonText(*it);
    }
    if (const auto it = json.find("delay_ms"); it != json.end() && it->is_number_integer()) {
        fault.delayMs = it->get<int>();
    }
    if (const auto it = json.find("times"); it != json.end() && it->is_number_integer()) {
        fault.times = it->get<int>();
    }
    // Unknown action names fall back to answer, like a missing one.
    const QString action = stringMember(json, "action").value_or(QStringLiteral("answer"));
    if (action == QLatin1String("reset")) {
        fault.action = Action::reset;
    } else if (action == QLatin1String("drop_answer")) {
        fault.action = Action::dropAnswer;
    }
    return fault;
}

// The lookup ignores case and returns the first matching header when a name repeats; it returns
// nullopt when the name is absent.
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

// Optional members are written as JSON null rather than left out, so a reader can always expect
// every key to be present.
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
    // Both servers call back into this object through the captured this pointer. They are owned
    // here and destroyed with it, so they cannot outlive the handlers they call.
    _api = std::make_unique<SimHttpServer>([this](const SimHttpRequest& r) { return _handleApi(r); }, tls);
    _control = std::make_unique<SimHttpServer>([this](const SimHttpRequest& r) { return _handleControl(r); });
    // This is the venue every test starts from. Control PATCH and mergeVenue replace its top-level
    // members.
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
    // The staff PIN and the venue slug come from Options, so _pinAccepted and the venue-scoped
    // routes agree with what the caller configured.
    _venue["staff"][0]["pin"] = _options.staffPin.toStdString();
    _venue["venue"]["slug"] = _options.venueSlug.toStdString();
    _heartbeatAnswer = SimJson::object();
}

SimulatedVenueBackend::SimulatedVenueBackend(QObject* parent)
    : SimulatedVenueBackend(Options{}, parent) {
}

SimulatedVenueBackend::~SimulatedVenueBackend() = default;

// Both servers bind only to loopback. With the default port 0 the system picks a free port, which
// baseUrl() and controlUrl() then report. The CA file is written only after both listens succeed.
bool SimulatedVenueBackend::start() {
    if (!_api->listen(QHostAddress::LocalHost, _options.apiPort) ||
        !_control->listen(QHostAddress::LocalHost, _options.controlPort)) {
        return false;
    }
    // An explicit path from Options is used as given. Otherwise the file lives in a temporary
    // directory that QTemporaryDir removes when the backend is destroyed.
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
    // The result of start() depends finally on whether the CA file could be written.
    return _authority->writeCaFile(_caFilePath);
}

// The port is whatever the API server actually bound, so call this only after start().
QString SimulatedVenueBackend::baseUrl() const {
    return QStringLiteral("https://localhost:%1").arg(_api->port());
}

QString SimulatedVenueBackend::controlUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_control->port());
}

// Every timestamp the backend records goes through here, so advanceClock moves queue times,
// request-log times and anything else computed from _now().
QDateTime SimulatedVenueBackend::_now() const {
    return QDateTime::currentDateTimeUtc().addSecs(_clockOffsetSeconds);
}

// Non-object input is replaced with an empty object, so posting an array still queues a default
// print job.
QString SimulatedVenueBackend::enqueueJob(SimJson job) {
    if (!job.is_object()) {
        job = SimJson::object();
    }
    SimJobRecord record;
    record.uuid = stringMember(job, "uuid").value_or(QString());
    if (record.uuid.isEmpty()) {
        // The counter counts every queued job, including those that bring their own uuid. For
        // example, queuing "a" and then a job without a uuid gives "job-2", not "job-1".
        record.uuid = _options.fixedJobIds ? QStringLiteral("job-%1").arg(_nextJobNumber)
                                           : QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    ++_nextJobNumber;
    // The uuid is kept on the record, not inside the stored job JSON.
    job.erase("uuid");
    // Missing "type" and "payload" are filled in, so a stored job always has both.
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

// Offsets add up and may be negative. For example, two calls with 40 put the clock 80 seconds
// ahead of real UTC.
void SimulatedVenueBackend::advanceClock(int seconds) {
    _clockOffsetSeconds += seconds;
}

void SimulatedVenueBackend::setCredentialsRevoked(bool revoked) {
    _revoked = revoked;
}

// The query string is ignored when matching, so "/x?since=5" counts as a request to "/x". The
// results are copies, in log order.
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

// No check prevents a duplicate uuid, so this returns the first record with it. The pointer points
// into _jobs and is invalidated when another job is queued.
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

// The merge is shallow: each top-level member of the patch replaces the whole member of the same
// name. Patching {"venue": {"name": "X"}} therefore drops the other venue keys. A patch that is
// not an object changes nothing.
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

// Pairings are the only part built fresh here; the other lists are the stored JSON arrays as the
// route handlers appended to them.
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

// Only the first pairing for that agent still in "awaiting_b" changes. Pairings already settled
// are never touched again, so a second confirm of the same agent returns false.
bool SimulatedVenueBackend::_settlePairing(const QString& agentId, const char* status) {
    for (Pairing& pairing : _pairings) {
        if (pairing.agentId == agentId && pairing.status == QLatin1String("awaiting_b")) {
            pairing.status = QLatin1String(status);
            return true;
        }
    }
    return false;
}

// A request without a string "pin" is refused before the staff list is searched. Any staff entry
// with an equal PIN is enough.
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

bool SimulatedVenueBackend::_servesVenue(const SimRouteCall& call) const {
    return call.param("venue") == _options.venueSlug;
}

// Faults are tried in the order they were added, and the first one matching both method and path
// wins.
std::optional<SimFault> SimulatedVenueBackend::_takeFault(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) {
            continue;
        }
        // A trailing "*" makes the path a prefix. For example, "/api/jobs*" matches
        // "/api/jobs/42/complete", while "/api/jobs" matches only itself.
        const bool prefix = it->path.endsWith('*');
        const bool matches = prefix ? path.startsWith(it->path.chopped(1)) : path == it->path;
        if (!matches) {
            continue;
        }
        // The fault is copied before any erase, because erasing would invalidate it.
        SimFault fault = *it;
        // A positive count goes down on each use, and the fault is removed when it reaches zero.
        // With times 2, the second matching request gets the fault and removes it. A count of -1
        // is never decremented.
        if (it->times > 0 && --it->times == 0) {
            _faults.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

// Every request goes into the log before any fault is looked at, so reset and dropped requests
// still show up in /control/requests.
SimHttpAction SimulatedVenueBackend::_handleApi(const SimHttpRequest& request) {
    _requestLog.push_back({_now(), request.method, request.target, request.headers, request.body});
    SimHttpAction action;
    const std::optional<SimFault> fault = _takeFault(request);
    if (!fault) {
        // Without a fault, release downloads are served before the route table is consulted.
        if (std::optional<SimHttpAction> download = _download(request)) {
            return *download;
        }
        action.response = _route(request);
        return action;
    }
    // The delay is set for every fault action, so a reset or a cut answer can also come late.
    action.delayMs = fault->delayMs;
    switch (fault->action) {
    case SimFault::Action::reset:
        action.closeWithoutAnswer = true;
        break;
    case SimFault::Action::dropAnswer:
        // The route still runs, so state such as a completed job changes, but its answer is thrown
        // away and the connection is cut.
        _route(request);
        action.cutAnswer = true;
        break;
    case SimFault::Action::answer:
        // A scripted status replaces the route entirely: nothing is done and only that status and
        // body are sent.
        if (fault->status) {
            action.response = SimHttpResponse::json(*fault->status, fault->body);
        } else if (std::optional<SimHttpAction> download = _download(request)) {
            // A late download: the scripted delay, then the download as it would have gone.
            download->delayMs = fault->delayMs;
            return *download;
        } else {
            action.response = _route(request);
        }
        break;
    }
    return action;
}

// Revocation wins over everything else, so even a correct secret is refused while _revoked is set.
bool SimulatedVenueBackend::_authorised(const SimHttpRequest& request) const {
    if (_revoked) {
        return false;
    }
    // The comparison is exact and case-sensitive. A missing Authorization header never equals the
    // expected value.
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

// Dispatch goes by exact method and path. Each branch calls the same public method a test would,
// and anything unmatched gets a 404.
SimHttpAction SimulatedVenueBackend::_handleControl(const SimHttpRequest& request) {
    SimHttpAction action;
    const QByteArray path = request.path();
    const QByteArray& method = request.method;
    // An empty body counts as {}, so bodiless calls such as DELETE still reach their branch. Only
    // a non-empty body that fails to parse gets the 400.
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
        // The answer is 201 with the uuid, which may have been generated if the body carried none.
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
        // A missing "advance_seconds" advances the clock by 0.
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
        // Leaving "wanted" out switches diagnostics back on.
        _diagnosticsWanted = body.value("wanted", true);
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "POST" && path == "/control/pairings/confirm") {
        const bool confirmed = confirmPairing(stringMember(body, "agent_id").value_or(QString()));
        action.response =
            confirmed ? SimHttpResponse::json(204, {}) : messageAnswer(404, "No pairing is waiting.");
    } else if (method == "POST" &&
               (path == "/control/pairings/reject" || path == "/control/pairings/expire")) {
        const QString agentId = stringMember(body, "agent_id").value_or(QString());
        // Reject and expire share this branch. The path suffix chooses which status the waiting
        // pairing receives.
        const bool settled = path.endsWith("/reject") ? rejectPairing(agentId) : expirePairing(agentId);
        action.response =
            settled ? SimHttpResponse::json(204, {}) : messageAnswer(404, "No pairing is waiting.");
    } else if (method == "PUT" && path == "/control/releases") {
        // Each missing member has a default: platform "linux", version "1.0.0", build number 1 and
        // empty content.
        action.response =
            jsonAnswer(200, publishRelease(stringMember(body, "platform").value_or(QStringLiteral("linux")),
                                           stringMember(body, "version").value_or(QStringLiteral("1.0.0")),
                                           body.value("build_number", 1),
                                           stringMember(body, "content").value_or(QString()).toUtf8()));
    } else if (method == "DELETE" && path == "/control/releases") {
        unpublishReleases();
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "POST" && path == "/control/download-faults") {
        addDownloadFault(SimDownloadFault::fromJson(body));
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "DELETE" && path == "/control/download-faults") {
        clearDownloadFaults();
        action.response = SimHttpResponse::json(204, {});
    } else if (method == "POST" && path == "/control/credentials") {
        // Leaving "revoked" out restores access.
        setCredentialsRevoked(body.value("revoked", false));
        action.response = SimHttpResponse::json(204, {});
    } else {
        action.response = messageAnswer(404, "No such control operation.");
    }
    return action;
}

} // namespace vostrel::fakes
