/*
 * Paired-agent venue calls. Each one checks for revoked credentials first, then its own special
 * statuses, then treats any other non-200 as a failure. Reads report failures through
 * throwUnexpected, while writes use throwDetailed. The two print-config calls share
 * routingConfigOf and treat 404 or 405 as a backend without the feature.
 */
#include "data/api/venue_api.h"

#include "shared/agent_exceptions.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// The routing configuration of a print_config answer: its "data" object when there is one.
std::optional<Json> routingConfigOf(const HttpAnswer& answer) {
    // Not a JSON map means no configuration; the callers turn that into an unreadable-answer
    // NetworkException.
    std::optional<Json> json = answer.jsonMap();
    if (!json) {
        return std::nullopt;
    }
    // {"data":{…}} yields the inner object; a map without an object "data", e.g. {"routes":[…]},
    // is returned whole.
    if (const auto data = json->find("data"); data != json->end() && data->is_object()) {
        return *data;
    }
    return json;
}

} // namespace

QCoro::Task<VenuePrintersResponseDto> VenueApi::getVenuePrinters() {
    auto call = _api.send("GET", QStringLiteral("/api/agent/venue_printers"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getVenuePrinters"));
    }
    co_return VenuePrintersResponseDto::fromJson(answer.object());
}

// Sends {"bindings":[…]} and returns the bindings parsed from the answer, not the ones sent, so
// any changes the backend made are what the caller gets.
QCoro::Task<QList<VenuePrinterBindingDto>>
VenueApi::putVenuePrinters(QList<VenuePrinterBindingDto> bindings) {
    Json list = Json::array();
    for (const VenuePrinterBindingDto& binding : bindings) {
        list.push_back(binding.toJson());
    }
    Json body = Json::object();
    body["bindings"] = std::move(list);
    auto call = _api.send("PUT", QStringLiteral("/api/agent/venue_printers"), jsonBody(body), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwDetailed(QStringLiteral("putVenuePrinters"));
    }
    co_return VenuePrintersResponseDto::fromJson(answer.object()).bindings;
}

QCoro::Task<RegisterAreasResponseDto> VenueApi::registerAreas(RegisterAreasRequestDto request) {
    auto call = _api.send("POST", QStringLiteral("/api/agent/register_areas"), jsonBody(request.toJson()),
                          _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwDetailed(QStringLiteral("registerAreas"));
    }
    co_return RegisterAreasResponseDto::fromJson(answer.object());
}

// The error label is "getServiceAreas", not the method's name.
QCoro::Task<ServiceAreasResponseDto> VenueApi::getServiceAreasResponse() {
    auto call = _api.send("GET", QStringLiteral("/api/agent/service_areas"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getServiceAreas"));
    }
    co_return ServiceAreasResponseDto::fromJson(answer.object());
}

// Makes a full service-areas request and keeps only its posPinLength, which is absent when the DTO
// has none.
QCoro::Task<std::optional<int>> VenueApi::getVenuePinLength() {
    auto call = getServiceAreasResponse();
    const ServiceAreasResponseDto areas = co_await call;
    co_return areas.posPinLength;
}

QCoro::Task<Json> VenueApi::getPrintConfig() {
    auto call = _api.send("GET", QStringLiteral("/api/agent/print_config"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    // Checked after the revocation test, so a revoked agent never mistakes 401 or 403 for an old
    // server.
    if (answer.status == 404 || answer.status == 405) {
        throw UnsupportedByServerException(QStringLiteral("print_config is not on this server"));
    }
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getPrintConfig"));
    }
    std::optional<Json> config = routingConfigOf(answer);
    if (!config) {
        // The exception carries the 200 status, since the transfer itself succeeded.
        throw NetworkException(QStringLiteral("getPrintConfig: unreadable answer"), answer.status);
    }
    co_return *config;
}

// The body is {"pin":…, "overrides":[…]}. Checks run in order: revocation, unsupported (404/405),
// refused PIN (422), then any other non-200.
QCoro::Task<Json> VenueApi::savePrintOverrides(QString pin, QList<OverrideChoice> overrides) {
    Json list = Json::array();
    for (const OverrideChoice& choice : overrides) {
        list.push_back(choice.toJson());
    }
    Json body = Json::object();
    body["pin"] = pin.toStdString();
    body["overrides"] = std::move(list);
    auto call =
        _api.send("PUT", QStringLiteral("/api/agent/print_config/overrides"), jsonBody(body), _api.timeout());
    const HttpAnswer answer = co_await call;
    answer.throwIfAuthRevoked();
    if (answer.status == 404 || answer.status == 405) {
        throw UnsupportedByServerException(QStringLiteral("device overrides are not on this server"));
    }
    if (answer.status == 422) {
        answer.throwPinRejected();
    }
    if (answer.status != 200) {
        answer.throwDetailed(QStringLiteral("savePrintOverrides"));
    }
    // An answer we cannot read is a failed save: taken as an empty configuration it would switch
    // the venue's routing off.
    std::optional<Json> config = routingConfigOf(answer);
    if (!config) {
        throw NetworkException(QStringLiteral("savePrintOverrides: unreadable answer"), answer.status);
    }
    co_return *config;
}

} // namespace vostrel
