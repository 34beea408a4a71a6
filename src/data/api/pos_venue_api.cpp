/*
 * Venue calls addressed by slug. Each builds its path with venuePath, sends it, and judges the
 * status itself; none of them checks for revoked credentials. The PIN length is read from the
 * settings answer by venuePinLengthOf.
 */
#include "data/api/pos_venue_api.h"

#include "data/api/dtos/service_areas_dto.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// Only the venue slug is encoded; prefix and suffix are fixed ASCII, e.g. ("/api/agent/venue/",
// slug, "/settings").
QString venuePath(const char* prefix, const QString& venue, const char* suffix) {
    return QLatin1String(prefix) + encodePathSegment(venue) + QLatin1String(suffix);
}

} // namespace

QCoro::Task<Json> PosVenueApi::getVenueSettings(QString venue) {
    auto call =
        _api.send("GET", venuePath("/api/agent/venue/", venue, "/settings"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getVenueSettings"));
    }
    co_return answer.object();
}

// Costs one full settings request; the length is whatever venuePinLengthOf finds in it, absent
// when it finds none.
QCoro::Task<std::optional<int>> PosVenueApi::getVenuePinLengthForVenue(QString venue) {
    auto call = getVenueSettings(std::move(venue));
    const Json settings = co_await call;
    co_return venuePinLengthOf(settings);
}

// The PIN is sent as the only field of the JSON body. A 422 is a refused PIN; any other non-200 is
// a detailed failure.
QCoro::Task<QString> PosVenueApi::checkStaffPinForVenue(QString venue, QString pin) {
    Json body = Json::object();
    body["pin"] = pin.toStdString();
    auto call = _api.send("POST", venuePath("/api/agent/venue/", venue, "/staff-pin"), jsonBody(body),
                          _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status == 422) {
        answer.throwPinRejected();
    }
    if (answer.status != 200) {
        answer.throwDetailed(QStringLiteral("checkStaffPinForVenue"));
    }
    // A 200 whose body is not a JSON map, or that lacks a string "name", still counts as an
    // accepted PIN and yields an empty name.
    const std::optional<Json> json = answer.jsonMap();
    if (!json) {
        co_return QString();
    }
    const auto name = json->find("name");
    co_return (name != json->end() && name->is_string()) ? QString::fromStdString(name->get<std::string>())
                                                         : QString();
}

// 404 means the venue has no entry options, so the kiosk is off. In a 200 answer, a missing or
// non-boolean flag also reads as off.
QCoro::Task<bool> PosVenueApi::getSelfOrderKioskEnabled(QString venue) {
    auto call = _api.send("GET", venuePath("/api/agent/venues/", venue, "/entry-options"), std::nullopt,
                          _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status == 404) {
        co_return false;
    }
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getSelfOrderKioskEnabled"));
    }
    const Json json = answer.object();
    const auto enabled = json.find("self_order_kiosk_enabled");
    co_return enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
}

} // namespace vostrel
