#include "data/api/pairing_api.h"

#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

QString statusText(int status) {
    return QString::number(status);
}

// " — " and the server's words, when it gave any.
QString dashPart(const QString& serverText) {
    return serverText.isEmpty() ? QString() : QStringLiteral(" — ") + serverText;
}

Json objectOf(const QByteArray& body) {
    return Json::parse(body.constData(), body.constData() + body.size());
}

[[noreturn]] void throwTransportError(QNetworkReply::NetworkError error, const QString& text, bool timedOut) {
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

QString extractPairingErrorMessage(const QByteArray& body) {
    if (body.isEmpty()) {
        return {};
    }
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return {};
    }
    for (const char* key : {"message", "error"}) {
        const auto it = json.find(key);
        if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return QString::fromStdString(it->get<std::string>());
        }
    }
    return {};
}

QString discoverErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 404:
        return QStringLiteral(
            "Pairing key not recognised. Ask your admin to check the Pairing Key in Filament.");
    case 403:
        return QStringLiteral(
            "This venue has not enabled the Printer Agent yet. Ask your admin to turn it on "
            "in Filament settings.");
    case 429:
        return QStringLiteral("Too many attempts. Wait a moment, then try again.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem checking the pairing key") + dashPart(serverText) +
               QStringLiteral(". Try again shortly.");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    return QStringLiteral("Could not check the pairing key (HTTP ") + statusText(status) +
           QStringLiteral("). Check your connection and the Server URL.");
}

QString initErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 400:
    case 422:
        return serverText.isEmpty()
                   ? QStringLiteral("The pairing data is not valid. Check the Pairing Key and Code A.")
                   : serverText;
    case 401:
    case 403:
        return QStringLiteral(
            "Code A is wrong or was refused. Ask your admin to generate a new code in Filament.");
    case 404:
        return QStringLiteral("Pairing session not found. Your admin needs to generate a new code.");
    case 409:
        return QStringLiteral(
            "This device is already paired with this venue. Tap Re-pair in Settings to reset "
            "it, or use a new code from your admin.");
    case 410:
        return QStringLiteral(
            "Code A has expired. Ask your admin to generate a new code in Filament — a code is "
            "usually valid for only a few minutes.");
    case 429:
        return QStringLiteral("Too many pairing attempts. Wait one minute, then try again.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem while pairing") + dashPart(serverText) +
               QStringLiteral(". Try again shortly.");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    return QStringLiteral("Pairing failed (HTTP ") + statusText(status) +
           QStringLiteral("). Check the Server URL and try again.");
}

QString statusErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 404:
        return QStringLiteral("The pairing session expired before your admin could confirm it. Start pairing "
                              "again from the beginning.");
    case 410:
        return QStringLiteral("The pairing session has expired. Start pairing again from the beginning.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem checking the pairing status") + dashPart(serverText) +
               QStringLiteral(".");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    return QStringLiteral("Could not check the pairing status (HTTP ") + statusText(status) +
           QStringLiteral(").");
}

PairingApi::PairingApi(QString baseUrl, PairingApiOptions options, QObject* parent)
    : QObject(parent)
    , _nam(new QNetworkAccessManager(this))
    , _baseUrl(std::move(baseUrl))
    , _options(std::move(options))
    , _sslConfiguration(QSslConfiguration::defaultConfiguration()) {
    if (!_options.extraCaCertificates.isEmpty()) {
        _sslConfiguration.addCaCertificates(_options.extraCaCertificates);
    }
    while (_baseUrl.endsWith(QLatin1Char('/'))) {
        _baseUrl.chop(1);
    }
}

PairingApi::~PairingApi() {
    close();
}

void PairingApi::close() {
    if (*_closed) {
        return;
    }
    *_closed = true;
    const auto replies = _nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->abort();
    }
}

QCoro::Task<DiscoverResponseDto> PairingApi::discover(QString pairingKey) {
    auto call = _get(QStringLiteral("/api/agent/discover/") +
                     QString::fromLatin1(QUrl::toPercentEncoding(pairingKey)));
    const Answer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(discoverErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return DiscoverResponseDto::fromJson(objectOf(answer.body));
}

QCoro::Task<PairInitResponseDto> PairingApi::init(PairInitRequestDto request) {
    auto call =
        _post(QStringLiteral("/api/agent/pair/init"), QByteArray::fromStdString(request.toJson().dump()));
    const Answer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(initErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return PairInitResponseDto::fromJson(objectOf(answer.body));
}

QCoro::Task<PairStatusResponseDto> PairingApi::status(QString agentId) {
    auto call = _get(QStringLiteral("/api/agent/pair/status?agent_id=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(agentId)));
    const Answer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(statusErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return PairStatusResponseDto::fromJson(objectOf(answer.body));
}

QCoro::Task<PairingApi::Answer> PairingApi::_get(QString pathAndQuery) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    QNetworkRequest request(QUrl(_baseUrl + pathAndQuery));
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(_sslConfiguration);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(_options.timeout.count()));
    auto answer = _await(_nam->get(request));
    co_return co_await answer;
}

QCoro::Task<PairingApi::Answer> PairingApi::_post(QString path, QByteArray body) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    QNetworkRequest request(QUrl(_baseUrl + path));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setSslConfiguration(_sslConfiguration);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(_options.timeout.count()));
    auto answer = _await(_nam->post(request, body));
    co_return co_await answer;
}

QCoro::Task<PairingApi::Answer> PairingApi::_await(QNetworkReply* reply) {
    const std::shared_ptr<bool> closed = _closed;
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(_options.timeout);
    co_await reply;
    deadline.stop();
    // Only the reply and the locals from here on: this object may be gone.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (*closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))) {
        throwTransportError(error, reply->errorString(), timedOut);
    }
    Answer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace vostrel
