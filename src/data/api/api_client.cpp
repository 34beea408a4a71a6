/*
 * Implements the transport under every agent API call and the readings of its answers. send and
 * upload build a request from the trimmed base URL, the credentials and the TLS setup, start it on
 * the one network manager and pass the reply to _await. _await races the reply against a deadline
 * from the options' clock and turns failures with no HTTP answer into TimeoutError,
 * ConnectionError, TlsError or HttpClientError. Anything with a status comes back as an HttpAnswer
 * for the operation to judge. The _closed flag is shared by pointer with suspended calls, so close
 * or destruction makes them fail when they resume.
 */
#include "data/api/api_client.h"

#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

void throwTransportError(QNetworkReply::NetworkError error, const QString& text, bool timedOut) {
    // The deadline in _await, a timeout and an abort all read as TimeoutError; a close is not
    // among them, because _await checks the closed flag before calling here.
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError) {
        throw TimeoutError(QStringLiteral("The server did not answer in time"));
    }
    // Host and network failures become ConnectionError, a failed TLS handshake TlsError, and every
    // other error, protocol and content errors included, HttpClientError.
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

void HttpAnswer::throwIfAuthRevoked() const {
    // Only these two statuses mean revoked credentials; every other status is left to the caller.
    if (status == 401 || status == 403) {
        throw AuthRevokedException();
    }
}

void HttpAnswer::throwUnexpected(const QString& operation) const {
    throw NetworkException(operation + QStringLiteral(" failed: ") + QString::number(status), status);
}

void HttpAnswer::throwDetailed(const QString& operation) const {
    // Without a JSON message the raw body stands in: a 500 whose body is "oops" gives "<operation>
    // failed (500): oops".
    const QString detail = message().value_or(QString::fromUtf8(body));
    throw NetworkException(operation + QStringLiteral(" failed (") + QString::number(status) +
                               QStringLiteral("): ") + detail,
                           status);
}

void HttpAnswer::throwPinRejected() const {
    // A message that is blank or only whitespace counts as absent and gets the default text.
    const QString text = message().value_or(QString()).trimmed();
    throw PinRejectedException(text.isEmpty() ? QStringLiteral("PIN was not accepted") : text, status);
}

std::optional<Json> HttpAnswer::jsonMap() const {
    if (body.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
    Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<QString> HttpAnswer::message() const {
    const auto json = jsonMap();
    if (!json) {
        return std::nullopt;
    }
    const auto it = json->find("message");
    if (it == json->end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

Json HttpAnswer::object() const {
    // This parse throws the library's parse error for text that is not JSON; valid JSON that is
    // not an object fails with MalformedDataError below.
    Json json = Json::parse(body.constData(), body.constData() + body.size());
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The server's answer is not a JSON object"));
    }
    return json;
}

QByteArray jsonBody(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

QList<QSslCertificate> readCaCertificates(const QString& pemFile) {
    QFile file(pemFile);
    // An unreadable file gives an empty list, so no extra authority is added.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

QString encodePathSegment(const QString& value) {
    // With no characters excluded, "/" is escaped too: "a/b" becomes "a%2Fb". The output is ASCII,
    // so Latin-1 reads it exactly.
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
    // _await dereferences the clock, so a null one falls back to the system clock.
    if (!_options.clock) {
        _options.clock = SystemClock::shared();
    }
    if (!_options.extraCaCertificates.isEmpty()) {
        // Added on top of the system's default authorities; _request copies this configuration
        // into every request.
        _sslConfiguration.addCaCertificates(_options.extraCaCertificates);
    }
    // Trailing slashes would double up with the paths, which all begin with one.
    while (_baseUrl.endsWith(QLatin1Char('/'))) {
        _baseUrl.chop(1);
    }
}

ApiClient::~ApiClient() {
    // Closing here makes suspended calls fail on the closed check instead of reading a destroyed
    // client.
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
    // Replies stay children of the manager until _await deletes them; each abort resumes its
    // coroutine, which then sees the flag and throws.
    const auto replies = _nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->abort();
    }
}

void ApiClient::_refuseWhenClosed() const {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
}

QNetworkRequest ApiClient::_request(const QString& path, bool jsonContent) const {
    // The path is appended verbatim, so it must start with "/" and carry its parameters already
    // escaped by encodePathSegment.
    QNetworkRequest request(QUrl(_baseUrl + path));
    request.setRawHeader("Accept", "application/json");
    if (jsonContent) {
        request.setRawHeader("Content-Type", "application/json");
    }
    // The identity headers are sent only when set, so an unpaired client sends neither.
    if (!_agentId.isEmpty()) {
        request.setRawHeader("X-Agent-Id", _agentId.toUtf8());
    }
    if (!_agentSecret.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + _agentSecret.toUtf8());
    }
    request.setSslConfiguration(_sslConfiguration);
    // A 3xx answer is not followed; it reaches the operation as an answer with that status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<HttpAnswer> ApiClient::send(QByteArray method, QString path, std::optional<QByteArray> body,
                                        std::chrono::milliseconds limit, bool jsonContentType) {
    _refuseWhenClosed();
    QNetworkRequest request = _request(path, jsonContentType);
    // Qt's transfer timeout ends a transfer that goes quiet for this long; the deadline in _await
    // bounds the whole call.
    request.setTransferTimeout(int(limit.count()));
    QNetworkReply* reply =
        body ? _nam->sendCustomRequest(request, method, *body) : _nam->sendCustomRequest(request, method);
    auto answer = _await(reply, limit);
    co_return co_await answer;
}

QCoro::Task<HttpAnswer> ApiClient::upload(QString path, UploadFile file, std::chrono::milliseconds limit) {
    _refuseWhenClosed();
    QNetworkRequest request = _request(path, false);
    request.setTransferTimeout(int(limit.count()));
    // The multipart has no parent until it is tied to the reply below, which deletes it with the
    // reply.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"" + file.fieldName + "\"; filename=\"" + file.fileName + "\"");
    part.setRawHeader("Content-Type", file.contentType);
    part.setBody(file.bytes);
    multipart->append(part);
    QNetworkReply* reply = _nam->post(request, multipart);
    multipart->setParent(reply);
    auto answer = _await(reply, limit);
    co_return co_await answer;
}

QCoro::Task<HttpAnswer> ApiClient::_await(QNetworkReply* reply, std::chrono::milliseconds limit) {
    // Copies kept in the coroutine frame stay valid after the client is destroyed.
    const std::shared_ptr<bool> closed = _closed;
    // The clock's own timers may outlive this client; the reply may be gone when the limit passes.
    const std::shared_ptr<Clock> clock = _options.clock;
    bool timedOut = false;
    // The QPointer skips the abort when the reply is already gone; the timer is reset before the
    // locals it captures end.
    std::unique_ptr<ClockTimer> deadline =
        clock->startTimer(limit, [&timedOut, watched = QPointer<QNetworkReply>(reply)] {
            if (watched) {
                timedOut = true;
                watched->abort();
            }
        });
    co_await reply;
    // Stops the deadline as soon as the reply finishes, so it cannot abort or flag a finished
    // call.
    deadline.reset();
    // From here on only the reply and the locals are touched: the client may be gone.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    // After a close even a complete answer is reported as a closed connection.
    if (*closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are the connection's (an answer cut off after its headers included);
    // from 200 up QtNetwork only names the HTTP status, which the operation reads itself.
    const QNetworkReply::NetworkError error = reply->error();
    // A 404, for example, reports content-not-found (203) with status 404 and is returned as an
    // answer with status 404; a missing status means no HTTP answer arrived.
    if (timedOut || (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))) {
        throwTransportError(error, reply->errorString(), timedOut);
    }
    HttpAnswer answer;
    // 0 when Qt reported no error and no status.
    answer.status = status.toInt();
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace vostrel
