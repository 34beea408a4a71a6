/*
 * Asks the server for the newest agent release and downloads its installer, passing the bytes to
 * the caller as they arrive. Both calls run on this object's own network manager with the system's
 * authorities plus any extra ones, and send no agent credentials. As in ApiClient, a _closed flag
 * shared with suspended calls makes close or destruction fail them with HttpClientError. latest
 * uses a lookup timeout and follows no redirects; download follows safe redirects, limits only
 * silence, and checks the received size against the cap and the announced length.
 */
#include "data/api/app_release_api.h"

#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <qcoro/qcoronetworkreply.h>

namespace vostrel {

namespace {

// Shown when fewer bytes arrived than Content-Length announced.
const QString kEndedEarly = QStringLiteral("Download ended early. Check Wi-Fi and try again.");

QNetworkRequest plainRequest(const QUrl& url, const AppReleaseApiOptions& options) {
    QNetworkRequest request(url);
    // A fresh copy of the default configuration, so the extra authorities stay out of the
    // process-wide default.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!options.extraCaCertificates.isEmpty()) {
        ssl.addCaCertificates(options.extraCaCertificates);
    }
    request.setSslConfiguration(ssl);
    return request;
}

std::optional<int> statusOf(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An invalid attribute means no HTTP answer arrived.
    return status.isValid() ? std::optional(status.toInt()) : std::nullopt;
}

} // namespace

AppReleaseApi::AppReleaseApi(QString baseUrl, AppReleaseApiOptions options, QObject* parent)
    : QObject(parent)
    , _nam(new QNetworkAccessManager(this))
    , _baseUrl(std::move(baseUrl))
    , _options(std::move(options)) {
    // Paths begin with "/", so trailing slashes would double up.
    while (_baseUrl.endsWith(u'/')) {
        _baseUrl.chop(1);
    }
}

AppReleaseApi::~AppReleaseApi() {
    close();
}

void AppReleaseApi::close() {
    if (*_closed) {
        return;
    }
    *_closed = true;
    const auto replies = _nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies) {
        reply->abort();
    }
}

QCoro::Task<std::optional<AppReleaseDto>> AppReleaseApi::latest(QString platform) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    QUrl url(_baseUrl + QStringLiteral("/download/agent"));
    QUrlQuery query;
    // QUrlQuery escapes the platform value.
    query.addQueryItem(QStringLiteral("platform"), platform);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    url.setQuery(query);
    QNetworkRequest request = plainRequest(url, _options);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(_options.lookupTimeout.count()));
    // A 3xx is not followed and lands in the non-200 branch below as an AppUpdateException.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Kept in the frame so the check after resuming does not read a destroyed object.
    const std::shared_ptr<bool> closed = _closed;
    QNetworkReply* reply = _nam->get(request);
    co_await reply;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (*closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    const std::optional<int> status = statusOf(reply);
    if (!status) {
        // Closes are caught above, so a cancel here comes from the transfer timeout.
        if (reply->error() == QNetworkReply::OperationCanceledError ||
            reply->error() == QNetworkReply::TimeoutError) {
            throw TimeoutError(QStringLiteral("The server did not answer in time"));
        }
        throw ConnectionError(reply->errorString());
    }
    // A 404 is read as no published release for this platform and gives none instead of an error.
    if (*status == 404) {
        co_return std::nullopt;
    }
    if (*status != 200) {
        throw AppUpdateException(QStringLiteral("Could not check for a new app version (HTTP ") +
                                 QString::number(*status) + QStringLiteral(")."));
    }
    const QByteArray body = reply->readAll();
    const auto json =
        nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // A parse failure and a release that isUsable rejects give the same error.
    const AppReleaseDto release = AppReleaseDto::fromJson(json);
    if (json.is_discarded() || !release.isUsable()) {
        throw AppUpdateException(
            QStringLiteral("The server returned an app version this build cannot read."));
    }
    co_return release;
}

QCoro::Task<> AppReleaseApi::download(QString url, ChunkReceiver onChunk, ProgressReceiver onProgress,
                                      qint64 sizeCap) {
    if (*_closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    QNetworkRequest request = plainRequest(QUrl(url), _options);
    // Mirrors answer with redirects; never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // No overall limit: a large file on a slow line may take long. A line that goes quiet does not.
    request.setTransferTimeout(int(_options.inactivityTimeout.count()));
    const std::shared_ptr<bool> closed = _closed;
    QNetworkReply* reply = _nam->get(request);
    // Shared with the chunk handler: an abort inside it may end this coroutine before it returns.
    struct Progress {
        qint64 received = 0;
        std::optional<QString> failure;
        std::exception_ptr receiverError;
    };
    const auto state = std::make_shared<Progress>();
    // Reads whatever is buffered; it runs on each readyRead and once more after the reply
    // finishes.
    const auto take = [state, reply, onChunk = std::move(onChunk), onProgress = std::move(onProgress),
                       sizeCap] {
        // After a failure nothing more is read, and the body of a non-200 answer never reaches the
        // receiver.
        if (state->failure || state->receiverError || !reply->isOpen() ||
            statusOf(reply).value_or(0) != 200) {
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) {
            return;
        }
        state->received += chunk.size();
        // The cap is checked before the receiver gets the chunk: with a cap of 100 and chunks of
        // 60 and 50, the second reaches 110, the transfer aborts and the receiver has only 60
        // bytes.
        if (state->received > sizeCap) {
            state->failure =
                QStringLiteral("The download is larger than the server published. Nothing was installed.");
            reply->abort();
            return;
        }
        try {
            onChunk(chunk);
        } catch (...) {
            state->receiverError = std::current_exception();
            reply->abort();
            return;
        }
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Needs a positive Content-Length: 25 of 100 bytes reports 0.25.
        if (onProgress && announced > 0) {
            onProgress(double(state->received) / double(announced));
        }
    };
    // The connection uses the reply as context, so it ends with the reply.
    const QMetaObject::Connection taking = QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    co_await reply;
    // No later readyRead may run take once the coroutine has resumed.
    QObject::disconnect(taking);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (*closed) {
        throw HttpClientError(QStringLiteral("The connection to the server was closed"));
    }
    // Drains data that arrived after the last readyRead.
    take();
    // Checked in order: receiver error, size cap, HTTP status, timeout, short length, then other
    // errors.
    if (state->receiverError) {
        std::rethrow_exception(state->receiverError);
    }
    if (state->failure) {
        throw AppUpdateException(*state->failure);
    }
    const std::optional<int> status = statusOf(reply);
    // The status of the last answer after redirects.
    if (status && *status != 200) {
        throw AppUpdateException(QStringLiteral("Download failed (HTTP ") + QString::number(*status) +
                                 QStringLiteral(")."));
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        throw TimeoutError(QStringLiteral("The download stopped receiving data. Check Wi-Fi and try again."));
    }
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // With 1000 bytes announced and 800 received, this fails as ended early, ahead of the generic
    // connection error.
    if (announced > 0 && state->received != announced) {
        throw AppUpdateException(kEndedEarly);
    }
    // What remains is a transport error or no HTTP answer at all.
    if (error != QNetworkReply::NoError || !status) {
        throw ConnectionError(reply->errorString());
    }
}

} // namespace vostrel
