#pragma once

#include "data/api/api_client.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The venue calls the POS pages make by venue slug, paired or not (POS-only mode): the venue's
// settings, the staff PIN check and the self-order kiosk switch. No credentials are needed, so
// 401 and 403 are refusals like any other here.
class PosVenueApi {
public:
    explicit PosVenueApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<nlohmann::ordered_json> getVenueSettings(QString venue);
    QCoro::Task<std::optional<int>> getVenuePinLengthForVenue(QString venue);
    // The staff member's name; PinRejectedException for a refused PIN.
    QCoro::Task<QString> checkStaffPinForVenue(QString venue, QString pin);
    QCoro::Task<bool> getSelfOrderKioskEnabled(QString venue);

private:
    ApiClient& _api;
};

} // namespace vostrel
