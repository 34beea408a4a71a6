/*
 * Reads and writes one route entry. fromJson fills only what the object provides and keeps the
 * defaults otherwise, while toJson writes every key back, with an absent agent or backup printer
 * id as null.
 */
#include "models/print_route_entry.h"

#include "models/wire_json.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// The member's text form; fallback when it is missing or null.
QString textOr(const Json& object, const char* key, const QString& fallback) {
    const auto it = object.find(key);
    // Only a missing or null member takes the fallback; any other value goes through anyText.
    return (it == object.end() || it->is_null()) ? fallback : wirejson::anyText(*it);
}

std::optional<QString> nonEmptyText(const Json& object, const char* key) {
    QString text = wirejson::anyText(object, key);
    // Empty text counts as absent, so an empty string and a missing key both give none.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

PrintRouteEntry PrintRouteEntry::fromJson(const Json& json) {
    PrintRouteEntry route;
    if (!json.is_object()) {
        // A value that is not an object gives the default route: receipt role, global scope and
        // empty ids.
        return route;
    }
    route.serviceAreaId = textOr(json, "service_area_id", QString());
    // Passing the current value as the fallback keeps the receipt and global defaults when the
    // member is missing or null.
    route.role = textOr(json, "role", route.role);
    route.scope = textOr(json, "scope", route.scope);
    route.agentId = nonEmptyText(json, "agent_id");
    route.printerId = textOr(json, "printer_id", QString());
    route.backupPrinterId = nonEmptyText(json, "backup_printer_id");
    return route;
}

Json PrintRouteEntry::toJson() const {
    Json json = Json::object();
    json["service_area_id"] = serviceAreaId.toStdString();
    json["role"] = role.toStdString();
    json["scope"] = scope.toStdString();
    json["agent_id"] = optionalText(agentId);
    json["printer_id"] = printerId.toStdString();
    json["backup_printer_id"] = optionalText(backupPrinterId);
    return json;
}

} // namespace vostrel
