#include "data/api/dtos/pairing_dtos.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) {
        throw MalformedDataError(QLatin1String(what) + QStringLiteral(" is not a JSON object"));
    }
}

QString requiredText(const Json& json, const char* key, const char* what) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw MalformedDataError(QLatin1String(what) + QStringLiteral(" has no text \"") +
                                 QLatin1String(key) + u'"');
    }
    return jsonfield::toQString(it->get<std::string>());
}

// Any JSON value but null as its text; none when absent or null.
std::optional<QString> optionalAnyText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    return wirejson::anyText(*it);
}

void putOptional(Json& json, const char* key, const std::optional<QString>& value) {
    if (value.has_value()) {
        json[key] = value->toStdString();
    }
}

} // namespace

PairStatus pairStatusFromWire(const QString& text) {
    if (text == u"pending_a") {
        return PairStatus::pendingA;
    }
    if (text == u"awaiting_b") {
        return PairStatus::awaitingB;
    }
    if (text == u"confirmed") {
        return PairStatus::confirmed;
    }
    if (text == u"expired") {
        return PairStatus::expired;
    }
    if (text == u"rejected") {
        return PairStatus::rejected;
    }
    return PairStatus::unknown;
}

QString pairStatusToWire(PairStatus status) {
    switch (status) {
    case PairStatus::pendingA:
        return QStringLiteral("pending_a");
    case PairStatus::awaitingB:
        return QStringLiteral("awaiting_b");
    case PairStatus::confirmed:
        return QStringLiteral("confirmed");
    case PairStatus::expired:
        return QStringLiteral("expired");
    case PairStatus::rejected:
        return QStringLiteral("rejected");
    case PairStatus::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

DiscoverResponseDto DiscoverResponseDto::fromJson(const Json& json) {
    requireObject(json, "The discover answer");
    DiscoverResponseDto dto;
    dto.venueName = jsonfield::text(json, "venue_name");
    const auto accepts = json.find("accepts_pairing");
    dto.acceptsPairing = accepts != json.end() && accepts->is_boolean() && accepts->get<bool>();
    dto.venueSlug = jsonfield::optionalText(json, "venue_slug");
    return dto;
}

Json DeviceInfoDto::toJson() const {
    Json json = Json::object();
    putOptional(json, "app_version", appVersion);
    putOptional(json, "app_build", appBuild);
    putOptional(json, "os_name", osName);
    putOptional(json, "os_version", osVersion);
    putOptional(json, "model", model);
    return json;
}

QString PairInitRequestDto::platform() {
    return QStringLiteral("windows");
}

Json PairInitRequestDto::toJson() const {
    Json json = Json::object();
    json["pairing_key"] = pairingKey.toStdString();
    json["code_a"] = codeA.toStdString();
    json["device_name"] = deviceName.toStdString();
    json["platform"] = platform().toStdString();
    json["device_info"] = deviceInfo.toJson();
    return json;
}

PairInitResponseDto PairInitResponseDto::fromJson(const Json& json) {
    requireObject(json, "The pairing answer");
    PairInitResponseDto dto;
    dto.agentId = requiredText(json, "agent_id", "The pairing answer");
    dto.codeB = requiredText(json, "code_b", "The pairing answer");
    return dto;
}

PairStatusResponseDto PairStatusResponseDto::fromJson(const Json& json) {
    requireObject(json, "The pairing status answer");
    PairStatusResponseDto dto;
    dto.status = pairStatusFromWire(jsonfield::text(json, "status"));
    dto.agentSecret = jsonfield::optionalText(json, "agent_secret");
    dto.venueId = optionalAnyText(json, "venue_id");
    dto.venueName = jsonfield::optionalText(json, "venue_name");
    dto.venueSlug = jsonfield::optionalText(json, "venue_slug");
    return dto;
}

} // namespace vostrel
