#pragma once

#include "data/api/dtos/venue_printers_dto.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace vostrel {

// Asks a venue's public page what its customer-facing screen shows, for a PC that only runs the
// point-of-sale page: it has no agent credentials, so this is the one call made without them.
class PosOnlyDisplayClient : public QObject {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    explicit PosOnlyDisplayClient(QObject* parent = nullptr);
    ~PosOnlyDisplayClient() override;

    // The venue's display settings for the standalone POS URL; none when the URL names no venue
    // or the venue answers anything but 200. Throws on a transport failure or an unreadable answer.
    QCoro::Task<std::optional<SecondaryDisplayDto>> fetch(QString standalonePosUrl);

private:
    QNetworkAccessManager* _network;
};

} // namespace vostrel
