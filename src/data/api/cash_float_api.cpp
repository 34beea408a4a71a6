#include "data/api/cash_float_api.h"

#include "data/api/pin_guarded_post.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

QString venueFloatPath(const QString& venue) {
    return QStringLiteral("/api/agent/cash-machine/float/venue/") + encodePathSegment(venue);
}

} // namespace

QCoro::Task<Json> CashFloatApi::startCashMachineFloat(Json request) {
    return pinGuardedPost(_api, QStringLiteral("startCashMachineFloat"),
                          QStringLiteral("/api/agent/cash-machine/float"), std::move(request), true);
}

QCoro::Task<Json> CashFloatApi::startCashMachineFloatForVenue(QString venue, Json request) {
    return pinGuardedPost(_api, QStringLiteral("startCashMachineFloatForVenue"), venueFloatPath(venue),
                          std::move(request), false);
}

QCoro::Task<Json> CashFloatApi::finishCashMachineFloat(QString floatId, Json request) {
    return pinGuardedPost(_api, QStringLiteral("finishCashMachineFloat"),
                          QStringLiteral("/api/agent/cash-machine/float/") + encodePathSegment(floatId) +
                              QStringLiteral("/finish"),
                          std::move(request), true);
}

QCoro::Task<Json> CashFloatApi::finishCashMachineFloatForVenue(QString venue, QString floatId, Json request) {
    return pinGuardedPost(_api, QStringLiteral("finishCashMachineFloatForVenue"),
                          venueFloatPath(venue) + QLatin1Char('/') + encodePathSegment(floatId) +
                              QStringLiteral("/finish"),
                          std::move(request), false);
}

} // namespace vostrel
