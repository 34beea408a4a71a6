/*
 * Reads and writes the JSON of printers bound on other devices of the venue. fromJson is lenient:
 * text fields come through the shared field readers, unknown roles are dropped and an empty role
 * set widens to every role. toCacheJson writes every key back, with roles as printRolesJson lists
 * them and the last-seen time as UTC ISO text or null.
 */
#include "models/device_printer.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

std::optional<QDateTime> timeOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    // A missing key is none; a present one is parsed by wirejson::isoDateTime, which decides what
    // an unreadable value gives.
    return it == json.end() ? std::nullopt : wirejson::isoDateTime(*it);
}

Json timeOrNull(const std::optional<QDateTime>& time) {
    return time ? Json(wirejson::utcIsoText(*time).toStdString()) : Json(nullptr);
}

template <typename E>
std::string wire(E value) {
    // Copies the wire name into a std::string so it can be stored as a JSON string.
    return std::string(wireName(value));
}

} // namespace

Json printRolesJson(const PrintRoles& roles) {
    Json list = Json::array();
    // The list follows the iteration order of roles.
    for (const PrintRole role : roles) {
        list.push_back(wire(role));
    }
    return list;
}

DevicePrinter DevicePrinter::fromJson(const Json& json) {
    DevicePrinter dto;
    dto.agentUuid = jsonfield::text(json, "agent_uuid");
    dto.deviceName = jsonfield::text(json, "device_name");
    dto.platform = jsonfield::enumeration<AgentPlatform>(json, "platform");
    const auto online = json.find("online");
    // Only a JSON boolean true counts as online; a string "true" or the number 1 leaves the
    // printer offline.
    dto.online = online != json.end() && online->is_boolean() && online->get<bool>();
    dto.serviceAreaId = wirejson::anyText(json, "service_area_id");
    dto.serviceAreaName = jsonfield::text(json, "service_area_name");
    dto.label = jsonfield::text(json, "label");
    dto.connectionType = jsonfield::enumeration<PrinterConnectionType>(json, "connection_type");
    if (const auto it = json.find("roles"); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            if (item.is_string()) {
                // An unknown role name is skipped rather than failing the whole record.
                if (const auto role =
                        tryFromWire<PrintRole>(std::string_view(item.get_ref<const std::string&>()))) {
                    dto.roles.insert(*role);
                }
            }
        }
    }
    // A printer that names no role it can take is taken to do everything, as older devices sent.
    if (dto.roles.empty()) {
        // A list holding only unknown or non-text roles also ends up empty, so it too widens to
        // every role.
        dto.roles = allPrintRoles();
    }
    dto.lastSeenAt = timeOf(json, "last_seen_at");
    return dto;
}

Json DevicePrinter::toCacheJson() const {
    Json json = Json::object();
    json["agent_uuid"] = agentUuid.toStdString();
    json["device_name"] = deviceName.toStdString();
    json["platform"] = wire(platform);
    json["online"] = online;
    json["service_area_id"] = serviceAreaId.toStdString();
    json["service_area_name"] = serviceAreaName.toStdString();
    json["label"] = label.toStdString();
    json["connection_type"] = wire(connectionType);
    json["roles"] = printRolesJson(roles);
    json["last_seen_at"] = timeOrNull(lastSeenAt);
    return json;
}

} // namespace vostrel
