#pragma once

#include "data/api/api_client.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

namespace vostrel {

// Starting and finishing a cash machine float behind a staff PIN: as the paired agent, or by venue
// slug in POS-only mode. PinRejectedException for a refused PIN.
class CashFloatApi {
public:
    explicit CashFloatApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<nlohmann::ordered_json> startCashMachineFloat(nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> startCashMachineFloatForVenue(QString venue,
                                                                      nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> finishCashMachineFloat(QString floatId,
                                                               nlohmann::ordered_json request);
    QCoro::Task<nlohmann::ordered_json> finishCashMachineFloatForVenue(QString venue, QString floatId,
                                                                       nlohmann::ordered_json request);

private:
    ApiClient& _api;
};

} // namespace vostrel
