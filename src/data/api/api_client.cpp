#include "data/api/api_client.h"

#include "models/lease_seconds.h"
#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void throwUnexpected(const QString& operation, const HttpAnswer& answer) {
    throw NetworkException(operation + QStringLiteral(" failed: ") + QString::number(answer.status),
                           answer.status);
}

void throwIfAuthRevoked(const HttpAnswer& answer) {
    if (answer.status == 401 || answer.status == 403) {
        throw AuthRevokedException();
    }
}

// The body as a JSON object, or none when it is empty, not JSON or not an object.
std::optional<Json> jsonMap(const QByteArray& body) {
    if (body.trimmed().isEmpty()) {
        return std::nullopt;
    }
    Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<QString> answerMessage(const QByteArray& body) {
    const auto json = jsonMap(body);
    if (!json) {
        return std::nullopt;
    }
    const auto it = json->find("message");
    if (it == json->end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

[[noreturn]] void throwDetailed(const QString& operation, const HttpAnswer& answer) {
    const QString detail = answerMessage(answer.body).value_or(QString::fromUtf8(answer.body));
    throw NetworkException(operation + QStringLiteral(" failed (") + QString::number(answer.status) +
                               QStringLiteral("): ") + detail,
                           answer.status);
}

[[noreturn]] void throwPinRejected(const HttpAnswer& answer) {
    const QString message = answerMessage(answer.body).value_or(QString()).trimmed();
    throw PinRejectedException(message.isEmpty() ? QStringLiteral("PIN was not accepted") : message,
                               answer.status);
}

// A 200 answer that must be a JSON object: anything else fails with the decoding error.
Json objectOf(const HttpAnswer& answer) {
    Json json = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size());
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The server's answer is not a JSON object"));
    }
    return json;
}

// The routing configuration of a print_config answer: its "data" object when there is one.
std::optional<Json> routingConfigOf(const QByteArray& body) {
    std::optional<Json> json = jsonMap(body);
    if (!json) {
        return std::nullopt;
    }
    if (const auto data = json->find("data"); data != json->end() && data->is_object()) {
        return *data;
    }
    return json;
}

QString venuePath(const char* prefix, const QString& venue, const char* suffix = "") {
    return QLatin1String(prefix) + encodePathSegment(venue) + QLatin1String(suffix);
}

QByteArray jsonBody(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

QString jobPath(const QString& jobId, const char* action) {
    return QStringLiteral("/api/agent/jobs/") + encodePathSegment(jobId) + QLatin1Char('/') +
           QLatin1String(action);
}

Json claimTokenBody(const QString& claimToken) {
    Json json = Json::object();
    json["claim_token"] = claimToken.toStdString();
    return json;
}

void throwTransportError(QNetworkReply::NetworkError error, const QString& text, bool timedOut) {
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError) {
        throw TimeoutError(QStringLiteral("The server did not answer in time"));
    }
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        throw ConnectionError(text);
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsError(text);
    default:
        throw HttpClientError(text);
    }
}

} // namespace

QList<QSslCertificate> readCaCertificates(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

QString encodePathSegment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

ApiClient::ApiClient(QString baseUrl, QString agentId, QString agentSecret, ApiClientOptions options,
                     QObject* parent)
    : QObject(parent)
    , _nam(new QNetworkAccessManager(this))
    , _baseUrl(std::move(baseUrl))
    , _agentId(std::move(agentId))
    , _agentSecret(std::move(agentSecret))
    , _options(std::move(options))
    , _sslConfiguration(QSslConfiguration::defaultConfiguration()) {
    if (!_options.extraCaCertificates.isEmpty()) {
        _sslConfiguration.addCaCertificates(_options.extraCaCertificates);
    }
    // Trailing slashes would double up with the paths, which all begin with one.
    while (_baseUrl.endsWith(QLatin1Char('/'))) {
        _baseUrl.chop(1);
    }
}

ApiClient::~ApiClient() {
    close();
}

std::unique_ptr<ApiClient> ApiClient::unpaired(QString baseUrl, ApiClientOptions options) {
    return std::make_unique<ApiClient>(std::move(baseUrl), QString(), QString(), std::move(options));
}

void ApiClient::close() {
    if (*_closed) {
        return;
    }
    *_closed = true;
    const auto replies = _nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->abort();
    }
}

QNetworkRequest ApiClient::_request(const QString& path, bool jsonContent) const {
    QNetworkRequest request(QUrl(_baseUrl + path));
    request.setRawHeader("Accept", "application/json");
    if (jsonContent) {
        request.setRawHeader("Content-Type", "application/json");
    }
    if (!_agentId.isEmpty()) {
        request.setRawHeader("X-Agent-Id", _agentId.toUtf8());
    }
    if (!_agentSecret.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + _agentSecret.toUtf8());
    }
    request.setSslConfiguration(_sslConfiguration);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<HttpAnswer> ApiClient::send(QByteArray method, QString path, std::optional<QByteArray> body,
                                        std::chrono::milliseconds limit, bool jsonContentType) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    QNetworkRequest request = _request(path, jsonContentType);
    request.setTransferTimeout(int(limit.count()));
    QNetworkReply* reply =
        body ? _nam->sendCustomRequest(request, method, *body) : _nam->sendCustomRequest(request, method);
    auto answer = _await(reply, limit);
    co_return co_await answer;
}

QCoro::Task<HttpAnswer> ApiClient::_await(QNetworkReply* reply, std::chrono::milliseconds limit) {
    const std::shared_ptr<bool> closed = _closed;
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(limit);
    co_await reply;
    deadline.stop();
    // From here on only the reply and the locals are touched: the client may be gone.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (*closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are the connection's (an answer cut off after its headers included);
    // from 200 up QtNetwork only names the HTTP status, which the operation reads itself.
    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))) {
        throwTransportError(error, reply->errorString(), timedOut);
    }
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<std::optional<PrintJob>> ApiClient::claimNextJob() {
    auto call = send("POST", QStringLiteral("/api/agent/jobs/next"), std::nullopt, longTimeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 204) {
        co_return std::nullopt;
    }
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("claimNextJob"), answer);
    }
    const Json json = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size());
    co_return PrintJob::fromClaimJson(json);
}

QCoro::Task<> ApiClient::completeJob(QString jobId) {
    auto call = send("POST", jobPath(jobId, "complete"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("completeJob"), answer);
    }
}

QCoro::Task<bool> ApiClient::completeClaimedJob(QString jobId, QString claimToken) {
    auto call = send("POST", jobPath(jobId, "complete"), jsonBody(claimTokenBody(claimToken)), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 409) {
        co_return true;
    }
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("completeClaimedJob"), answer);
    }
    const auto json = jsonMap(answer.body);
    if (!json) {
        co_return false;
    }
    const auto it = json->find("superseded");
    co_return it != json->end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<> ApiClient::failJob(QString jobId, QString errorMessage) {
    JobFailRequestDto failure;
    failure.errorMessage = std::move(errorMessage);
    auto call = send("POST", jobPath(jobId, "fail"), jsonBody(failure.toJson()), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("failJob"), answer);
    }
}

QCoro::Task<bool> ApiClient::failClaimedJob(QString jobId, JobFailRequestDto failure) {
    auto call = send("POST", jobPath(jobId, "fail"), jsonBody(failure.toJson()), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("failClaimedJob"), answer);
    }
    co_return true;
}

QCoro::Task<LeaseRenewalResult> ApiClient::renewJob(QString jobId, QString claimToken) {
    HttpAnswer answer;
    try {
        auto call = send("POST", jobPath(jobId, "renew"), jsonBody(claimTokenBody(claimToken)), timeout());
        answer = co_await call;
    } catch (const HttpClientError&) {
        // A renew that got no answer tells nothing about the claim; the lease may still run out.
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::unknown};
    }
    throwIfAuthRevoked(answer);
    const std::optional<Json> json = jsonMap(answer.body);
    QString result;
    if (json) {
        auto it = json->find("result");
        if (it == json->end()) {
            it = json->find("status");
        }
        if (it != json->end() && it->is_string()) {
            result = QString::fromStdString(it->get<std::string>());
        }
    }
    if (result == QLatin1String("ok") || result == QLatin1String("renewed")) {
        co_return LeaseRenewalResult{leaseSecondsOf(*json), LeaseRenewal::renewed};
    }
    if (result == QLatin1String("superseded") || result == QLatin1String("lease_expired")) {
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::superseded};
    }
    if (result == QLatin1String("already_printed")) {
        co_return LeaseRenewalResult{std::nullopt, LeaseRenewal::alreadyPrinted};
    }
    switch (answer.status) {
    case 404: {
        // A server without the route answers its framework's own 404; a 404 about the job means the
        // job is gone, which for us is the same as losing the claim.
        const QString message = answerMessage(answer.body).value_or(QString()).toLower();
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

QCoro::Task<> ApiClient::reportOfflinePrints(Json prints) {
    if (!prints.is_array() || prints.empty()) {
        co_return;
    }
    Json body = Json::object();
    body["prints"] = std::move(prints);
    auto call = send("POST", QStringLiteral("/api/agent/jobs/offline-prints"), jsonBody(body), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("reportOfflinePrints"), answer);
    }
}

QCoro::Task<QList<PrintJobRecordDto>> ApiClient::getRecentJobs() {
    auto call = send("GET", QStringLiteral("/api/agent/jobs?limit=50"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getRecentJobs"), answer);
    }
    const Json json = objectOf(answer);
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

QCoro::Task<Json> ApiClient::heartbeat(std::optional<Json> body) {
    std::optional<QByteArray> bytes;
    if (body) {
        bytes = jsonBody(*body);
    }
    auto call = send("POST", QStringLiteral("/api/agent/heartbeat"), bytes, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        co_return Json::object();
    }
    co_return jsonMap(answer.body).value_or(Json::object());
}

QCoro::Task<> ApiClient::postEvent(Json event) {
    auto call = send("POST", QStringLiteral("/api/agent/events"), jsonBody(event), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    const int status = answer.status;
    if (status == 200 || status == 201 || status == 204) {
        co_return;
    }
    // Refusals that sending again cannot change; 408 and 429 are the backend asking for later.
    const bool refused =
        status == 400 || status == 402 || (status >= 404 && status <= 499 && status != 408 && status != 429);
    if (refused) {
        const QString message = QStringLiteral("postEvent refused: ") + QString::number(status) +
                                QLatin1Char(' ') + answerMessage(answer.body).value_or(QString());
        throw EventRejectedException(message.trimmed());
    }
    throwUnexpected(QStringLiteral("postEvent"), answer);
}

QCoro::Task<bool> ApiClient::postDiagnosticLines(QList<DiagnosticLineDto> lines) {
    Json list = Json::array();
    for (const DiagnosticLineDto& line : lines) {
        list.push_back(line.toJson());
    }
    Json body = Json::object();
    body["lines"] = std::move(list);
    auto call = send("POST", QStringLiteral("/api/agent/diagnostics/lines"), jsonBody(body), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("postDiagnosticLines"), answer);
    }
    co_return true;
}

QCoro::Task<bool> ApiClient::uploadLogRequest(QString requestId, QByteArray gzippedLog) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    constexpr std::chrono::milliseconds limit = std::chrono::seconds(120);
    // The multipart type with its boundary stands in for the JSON Content-Type.
    QNetworkRequest request = _request(QStringLiteral("/api/agent/log-requests/") +
                                           encodePathSegment(requestId) + QStringLiteral("/upload"),
                                       false);
    request.setTransferTimeout(int(limit.count()));
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setRawHeader("Content-Disposition", R"(form-data; name="file"; filename="vostrel_agent.log.gz")");
    file.setRawHeader("Content-Type", "application/octet-stream");
    file.setBody(gzippedLog);
    multipart->append(file);
    QNetworkReply* reply = _nam->post(request, multipart);
    multipart->setParent(reply);
    auto call = _await(reply, limit);
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 404 || answer.status == 409) {
        co_return false;
    }
    if (answer.status != 200 && answer.status != 204) {
        throwUnexpected(QStringLiteral("uploadLogRequest"), answer);
    }
    co_return true;
}

QCoro::Task<VenuePrintersResponseDto> ApiClient::getVenuePrinters() {
    auto call = send("GET", QStringLiteral("/api/agent/venue_printers"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getVenuePrinters"), answer);
    }
    co_return VenuePrintersResponseDto::fromJson(objectOf(answer));
}

QCoro::Task<QList<VenuePrinterBindingDto>>
ApiClient::putVenuePrinters(QList<VenuePrinterBindingDto> bindings) {
    Json list = Json::array();
    for (const VenuePrinterBindingDto& binding : bindings) {
        list.push_back(binding.toJson());
    }
    Json body = Json::object();
    body["bindings"] = std::move(list);
    auto call = send("PUT", QStringLiteral("/api/agent/venue_printers"), jsonBody(body), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwDetailed(QStringLiteral("putVenuePrinters"), answer);
    }
    co_return VenuePrintersResponseDto::fromJson(objectOf(answer)).bindings;
}

QCoro::Task<RegisterAreasResponseDto> ApiClient::registerAreas(RegisterAreasRequestDto request) {
    auto call =
        send("POST", QStringLiteral("/api/agent/register_areas"), jsonBody(request.toJson()), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwDetailed(QStringLiteral("registerAreas"), answer);
    }
    co_return RegisterAreasResponseDto::fromJson(objectOf(answer));
}

QCoro::Task<ServiceAreasResponseDto> ApiClient::getServiceAreasResponse() {
    auto call = send("GET", QStringLiteral("/api/agent/service_areas"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getServiceAreas"), answer);
    }
    co_return ServiceAreasResponseDto::fromJson(objectOf(answer));
}

QCoro::Task<std::optional<int>> ApiClient::getVenuePinLength() {
    auto call = getServiceAreasResponse();
    const ServiceAreasResponseDto areas = co_await call;
    co_return areas.posPinLength;
}

QCoro::Task<Json> ApiClient::getPrintConfig() {
    auto call = send("GET", QStringLiteral("/api/agent/print_config"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 404 || answer.status == 405) {
        throw UnsupportedByServerException(QStringLiteral("print_config is not on this server"));
    }
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getPrintConfig"), answer);
    }
    std::optional<Json> config = routingConfigOf(answer.body);
    if (!config) {
        throw NetworkException(QStringLiteral("getPrintConfig: unreadable answer"), answer.status);
    }
    co_return *config;
}

QCoro::Task<Json> ApiClient::savePrintOverrides(QString pin, QList<OverrideChoice> overrides) {
    Json list = Json::array();
    for (const OverrideChoice& choice : overrides) {
        list.push_back(choice.toJson());
    }
    Json body = Json::object();
    body["pin"] = pin.toStdString();
    body["overrides"] = std::move(list);
    auto call = send("PUT", QStringLiteral("/api/agent/print_config/overrides"), jsonBody(body), timeout());
    const HttpAnswer answer = co_await call;
    throwIfAuthRevoked(answer);
    if (answer.status == 404 || answer.status == 405) {
        throw UnsupportedByServerException(QStringLiteral("device overrides are not on this server"));
    }
    if (answer.status == 422) {
        throwPinRejected(answer);
    }
    if (answer.status != 200) {
        throwDetailed(QStringLiteral("savePrintOverrides"), answer);
    }
    // An answer we cannot read is a failed save: taken as an empty configuration it would switch
    // the venue's routing off.
    std::optional<Json> config = routingConfigOf(answer.body);
    if (!config) {
        throw NetworkException(QStringLiteral("savePrintOverrides: unreadable answer"), answer.status);
    }
    co_return *config;
}

QCoro::Task<Json> ApiClient::getBrand() {
    auto call = send("GET", QStringLiteral("/api/agent/brand"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getBrand"), answer);
    }
    co_return objectOf(answer);
}

QCoro::Task<> ApiClient::revoke() {
    auto call = send("POST", QStringLiteral("/api/agent/revoke"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200 && answer.status != 204 && answer.status != 401) {
        throwUnexpected(QStringLiteral("revoke"), answer);
    }
}

QCoro::Task<Json> ApiClient::getVenueSettings(QString venue) {
    auto call = send("GET", venuePath("/api/agent/venue/", venue, "/settings"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getVenueSettings"), answer);
    }
    co_return objectOf(answer);
}

QCoro::Task<std::optional<int>> ApiClient::getVenuePinLengthForVenue(QString venue) {
    auto call = getVenueSettings(std::move(venue));
    const Json settings = co_await call;
    co_return venuePinLengthOf(settings);
}

QCoro::Task<QString> ApiClient::checkStaffPinForVenue(QString venue, QString pin) {
    Json body = Json::object();
    body["pin"] = pin.toStdString();
    auto call = send("POST", venuePath("/api/agent/venue/", venue, "/staff-pin"), jsonBody(body), timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status == 422) {
        throwPinRejected(answer);
    }
    if (answer.status != 200) {
        throwDetailed(QStringLiteral("checkStaffPinForVenue"), answer);
    }
    const std::optional<Json> json = jsonMap(answer.body);
    if (!json) {
        co_return QString();
    }
    const auto name = json->find("name");
    co_return (name != json->end() && name->is_string()) ? QString::fromStdString(name->get<std::string>())
                                                         : QString();
}

QCoro::Task<bool> ApiClient::getSelfOrderKioskEnabled(QString venue) {
    auto call =
        send("GET", venuePath("/api/agent/venues/", venue, "/entry-options"), std::nullopt, timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status == 404) {
        co_return false;
    }
    if (answer.status != 200) {
        throwUnexpected(QStringLiteral("getSelfOrderKioskEnabled"), answer);
    }
    const Json json = objectOf(answer);
    const auto enabled = json.find("self_order_kiosk_enabled");
    co_return enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
}

namespace {

// The PIN-guarded posts share one answer table; venue-scoped ones (POS-only mode, no pairing)
// read 401 and 403 like any other refusal.
QCoro::Task<Json> pinGuardedPost(ApiClient* client, QString operation, QString path, Json request,
                                 bool authenticated) {
    auto call = client->send("POST", path, jsonBody(request), client->timeout());
    const HttpAnswer answer = co_await call;
    if (authenticated) {
        throwIfAuthRevoked(answer);
    }
    if (answer.status == 422) {
        throwPinRejected(answer);
    }
    if (answer.status != 200) {
        throwDetailed(operation, answer);
    }
    co_return objectOf(answer);
}

} // namespace

QCoro::Task<Json> ApiClient::getSalesSummary(Json request) {
    auto call = pinGuardedPost(this, QStringLiteral("getSalesSummary"),
                               QStringLiteral("/api/agent/sales/summary"), std::move(request), true);
    co_return co_await call;
}

QCoro::Task<Json> ApiClient::getSalesSummaryForVenue(QString venue, Json request) {
    auto call =
        pinGuardedPost(this, QStringLiteral("getSalesSummaryForVenue"),
                       venuePath("/api/agent/sales/summary/venue/", venue), std::move(request), false);
    co_return co_await call;
}

QCoro::Task<Json> ApiClient::startCashMachineFloat(Json request) {
    auto call = pinGuardedPost(this, QStringLiteral("startCashMachineFloat"),
                               QStringLiteral("/api/agent/cash-machine/float"), std::move(request), true);
    co_return co_await call;
}

QCoro::Task<Json> ApiClient::startCashMachineFloatForVenue(QString venue, Json request) {
    auto call =
        pinGuardedPost(this, QStringLiteral("startCashMachineFloatForVenue"),
                       venuePath("/api/agent/cash-machine/float/venue/", venue), std::move(request), false);
    co_return co_await call;
}

QCoro::Task<Json> ApiClient::finishCashMachineFloat(QString floatId, Json request) {
    auto call = pinGuardedPost(this, QStringLiteral("finishCashMachineFloat"),
                               QStringLiteral("/api/agent/cash-machine/float/") + encodePathSegment(floatId) +
                                   QStringLiteral("/finish"),
                               std::move(request), true);
    co_return co_await call;
}

QCoro::Task<Json> ApiClient::finishCashMachineFloatForVenue(QString venue, QString floatId, Json request) {
    auto call = pinGuardedPost(this, QStringLiteral("finishCashMachineFloatForVenue"),
                               venuePath("/api/agent/cash-machine/float/venue/", venue, "/") +
                                   encodePathSegment(floatId) + QStringLiteral("/finish"),
                               std::move(request), false);
    co_return co_await call;
}

} // namespace vostrel
