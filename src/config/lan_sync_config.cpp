/*
 * Converts the LAN sync record to and from the JSON object kept as text in the secure store, and
 * tells whether the record is in use. fromJson rejects only a non-object or a token or device id
 * that is not text; every other field is optional, and bad crew entries are skipped one by one.
 * toJson writes required fields always and optional ones only when set.
 */
#include "config/lan_sync_config.h"

#include "shared/json_fields.h"

namespace vostrel {

namespace jf = jsonfield;

LanSyncConfig::LanSyncConfig(Fields fields)
    : _fields(std::move(fields)) {
}

std::optional<LanSyncConfig> LanSyncConfig::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    // Only presence as text is checked here; empty text passes and later makes isActive false.
    const std::optional<QString> token = jf::optionalText(json, "token");
    const std::optional<QString> deviceId = jf::optionalText(json, "device_id");
    if (!token.has_value() || !deviceId.has_value()) {
        return std::nullopt;
    }
    QMap<QString, QString> crewTokens;
    const auto crew = json.find("crew_tokens");
    // A missing or non-object "crew_tokens" leaves the map empty rather than failing the record.
    if (crew != json.end() && crew->is_object()) {
        for (const auto& [device, crewToken] : crew->items()) {
            // An empty secret is a key anyone can sign with: such a device has no secret at all.
            if (crewToken.is_string() && !crewToken.get_ref<const std::string&>().empty()) {
                crewTokens.insert(jf::toQString(device),
                                  jf::toQString(crewToken.get_ref<const std::string&>()));
            }
        }
    }
    return LanSyncConfig(Fields{
        .role = jf::enumeration<LanRole>(json, "role"),
        .token = *token,
        .crewTokens = std::move(crewTokens),
        .deviceId = *deviceId,
        .deviceLabel = jf::optionalText(json, "device_label"),
        .captainAddress = jf::optionalText(json, "captain_address"),
        .captainLabel = jf::optionalText(json, "captain_label"),
    });
}

nlohmann::ordered_json LanSyncConfig::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["role"] = jf::fromEnum(_fields.role);
    json["token"] = jf::fromText(_fields.token);
    // An empty map leaves the key out, which fromJson reads back as an empty map.
    if (!_fields.crewTokens.isEmpty()) {
        nlohmann::ordered_json crew = nlohmann::ordered_json::object();
        for (auto it = _fields.crewTokens.cbegin(); it != _fields.crewTokens.cend(); ++it) {
            crew[it.key().toStdString()] = jf::fromText(it.value());
        }
        json["crew_tokens"] = std::move(crew);
    }
    json["device_id"] = jf::fromText(_fields.deviceId);
    // Unset optional fields are left out of the object rather than written as null.
    if (_fields.deviceLabel.has_value()) {
        json["device_label"] = jf::fromText(*_fields.deviceLabel);
    }
    if (_fields.captainAddress.has_value()) {
        json["captain_address"] = jf::fromText(*_fields.captainAddress);
    }
    if (_fields.captainLabel.has_value()) {
        json["captain_label"] = jf::fromText(*_fields.captainLabel);
    }
    return json;
}

bool LanSyncConfig::isActive() const {
    // Example: role crew with an empty token is inactive, as is any record whose role is off.
    return _fields.role != LanRole::off && !_fields.token.isEmpty() && !_fields.deviceId.isEmpty();
}

bool LanSyncConfig::isCaptain() const {
    // A captain role alone is not enough; the record must also be active.
    return isActive() && _fields.role == LanRole::captain;
}

} // namespace vostrel
