#pragma once

#include "data/api/dtos/app_release_dto.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vostrel {

struct AppReleaseApiOptions {
    std::chrono::milliseconds lookupTimeout = std::chrono::seconds(15);
    // A download that receives no byte for this long fails: a stalled one would otherwise hold
    // the updater until the next restart.
    std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(60);
    // Authorities trusted on top of the system's (a development backend's).
    QList<QSslCertificate> extraCaCertificates;
};

// Where the agent learns of published builds and fetches them. It has an HTTP client of its own
// and sends no agent credentials: the download address may point to any host.
class AppReleaseApi : public QObject {
    Q_OBJECT

public:
    using ChunkReceiver = std::function<void(const QByteArray&)>;
    using ProgressReceiver = std::function<void(double)>;

    // Larger downloads than this fail whatever the release declares.
    static constexpr qint64 kDefaultSizeCap = qint64(1) << 30;

    explicit AppReleaseApi(QString baseUrl, AppReleaseApiOptions options = {}, QObject* parent = nullptr);
    ~AppReleaseApi() override;

    // The newest release for the platform; none when the server has none (404).
    QCoro::Task<std::optional<AppReleaseDto>> latest(QString platform);
    // Streams the file at url (unchanged, any host) into onChunk. sizeCap bounds what is accepted;
    // an announced length that the body does not reach fails as a download that ended early.
    QCoro::Task<> download(QString url, ChunkReceiver onChunk, ProgressReceiver onProgress = {},
                           qint64 sizeCap = kDefaultSizeCap);
    // Ends every call in flight.
    void close();

private:
    QNetworkAccessManager* _nam;
    QString _baseUrl;
    AppReleaseApiOptions _options;
    std::shared_ptr<bool> _closed = std::make_shared<bool>(false);
};

} // namespace vostrel
