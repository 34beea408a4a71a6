#pragma once

#include "data/api/api_client.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

namespace vostrel {

// The venue's sales summary behind a staff PIN: as the paired agent, or by venue slug in POS-only
// mode. PinRejectedException for a refused PIN.
class SalesApi {
public:
    explicit SalesApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<nlohmann::ordered_json> getSalesSummary(nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> getSalesSummaryForVenue(QString venue,
                                                                nlohmann::ordered_json request);

private:
    ApiClient& _api;
};

} // namespace vostrel
