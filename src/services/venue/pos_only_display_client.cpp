#include "services/venue/pos_only_display_client.h"

#include "config/default_urls.h"
#include "config/server_url_policy.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <stdexcept>

namespace vostrel {

PosOnlyDisplayClient::PosOnlyDisplayClient(QObject* parent)
    : QObject(parent)
    , _network(new QNetworkAccessManager(this)) {
}

PosOnlyDisplayClient::~PosOnlyDisplayClient() = default;

QCoro::Task<std::optional<SecondaryDisplayDto>> PosOnlyDisplayClient::fetch(QString standalonePosUrl) {
    const std::optional<QString> base = serverBaseFromPosUrl(standalonePosUrl);
    const QString slug = venueSlugFromPosUrl(standalonePosUrl);
    if (!base || slug.isEmpty()) {
        co_return std::nullopt;
    }
    QNetworkRequest request(
        QUrl(*base + QStringLiteral("/general/") + slug + QStringLiteral("/secondary-display")));
    request.setTransferTimeout(int(kTimeout.count()));
    QNetworkReply* reply = _network->get(request);
    auto waiting = qCoro(reply).waitForFinished();
    co_await waiting;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        throw std::runtime_error(reply->errorString().toStdString());
    }
    if (status != 200) {
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();
    const auto json = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size());
    if (!json.is_object() || !json.contains("secondary_display") || !json["secondary_display"].is_object()) {
        throw std::runtime_error("the answer has no secondary_display object");
    }
    co_return SecondaryDisplayDto::fromJson(json["secondary_display"]);
}

} // namespace vostrel
