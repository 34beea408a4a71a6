/*
 * Reads the backend's service areas and the venue settings that come with them, and builds and
 * reads the registration through which this agent claims areas. ServiceAreasResponseDto parses the
 * area list and the venue's PIN length and cashier print-station flag. RegisterAreasRequestDto is
 * filled from the AgentConfig by fromConfig, and the caller may then set appPatch before toJson.
 * RegisterAreasResponseDto reads which areas were registered and which the agent should drop.
 */
#include "data/api/dtos/service_areas_dto.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// A missing key or a non-array value gives an empty list; every item goes through
// ServiceAreaDto::fromJson, so one non-object item throws MalformedDataError for the whole answer.
QList<ServiceAreaDto> areaList(const Json& json, const char* key) {
    QList<ServiceAreaDto> areas;
    if (const auto it = json.find(key); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            areas.append(ServiceAreaDto::fromJson(item));
        }
    }
    return areas;
}

} // namespace

ServiceAreaDto ServiceAreaDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("A service area is not a JSON object"));
    }
    if (const auto it = json.find("uuid"); it != json.end() && !it->is_string()) {
        throw MalformedDataError(QStringLiteral("A service area's uuid is not text"));
    }
    ServiceAreaDto dto;
    dto.id = wirejson::anyText(json, "id");
    dto.name = jsonfield::text(json, "name");
    dto.type = jsonfield::optionalText(json, "type");
    dto.deliveryMode = jsonfield::enumeration<PrintDeliveryMode>(json, "delivery_mode");
    return dto;
}

// Gives nullopt for a non-object venue, a missing key or a value truncatedNumber cannot read; a
// readable number is cast to int.
std::optional<int> venuePinLengthOf(const Json& venue) {
    if (!venue.is_object()) {
        return std::nullopt;
    }
    const auto it = venue.find("pos_pin_length");
    if (it == venue.end()) {
        return std::nullopt;
    }
    const auto length = wirejson::truncatedNumber(*it);
    return length ? std::optional<int>(int(*length)) : std::nullopt;
}

ServiceAreasResponseDto ServiceAreasResponseDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The service areas answer is not a JSON object"));
    }
    ServiceAreasResponseDto dto;
    dto.serviceAreas = areaList(json, "service_areas");
    // Without a venue object posPinLength stays nullopt and cashierPrintStationsEnabled stays
    // false; the flag is true only for a JSON true.
    if (const auto venue = json.find("venue"); venue != json.end() && venue->is_object()) {
        dto.posPinLength = venuePinLengthOf(*venue);
        const auto enabled = venue->find("cashier_print_stations_enabled");
        dto.cashierPrintStationsEnabled =
            enabled != venue->end() && enabled->is_boolean() && enabled->get<bool>();
    }
    return dto;
}

Json areaPrinterJson(const AreaPrinter& printer) {
    Json json = Json::object();
    json["label"] = printer.label.toStdString();
    json["connection_type"] = std::string(wireName(printer.connectionType));
    json["roles"] = printRolesJson(printer.roles);
    json["printer_key"] = printer.printerKey.toStdString();
    // A non-object address is sent as an empty object, so the key always holds an object.
    json["address"] = printer.address.is_object() ? printer.address : Json::object();
    json["paper_width"] = printer.paperWidth;
    json["profile"] = printer.profile.toStdString();
    return json;
}

RegisterAreasRequestDto RegisterAreasRequestDto::fromConfig(const AgentConfig& config,
                                                            const QStringList& serviceAreaIds) {
    RegisterAreasRequestDto dto;
    dto.serviceAreaIds = serviceAreaIds;
    dto.areaRoles = config.cashierAreaRoles();
    dto.areaPrinters = config.areaPrinters();
    return dto;
}

Json RegisterAreasRequestDto::toJson() const {
    Json json = Json::object();
    Json ids = Json::array();
    for (const QString& id : serviceAreaIds) {
        // The backend keeps area ids as integers; anything else cannot be one of its areas.
        if (wirejson::isAllDigits(id)) {
            // A digit-only id that idValue does not turn into a number is dropped as well, so the
            // sent list can be shorter than serviceAreaIds.
            const Json value = wirejson::idValue(id);
            if (value.is_number()) {
                ids.push_back(value);
            }
        }
    }
    json["service_area_ids"] = std::move(ids);
    // area_roles and area_printers are left out when empty instead of being sent as empty objects.
    if (!areaRoles.isEmpty()) {
        Json roles = Json::object();
        for (auto it = areaRoles.cbegin(); it != areaRoles.cend(); ++it) {
            roles[it.key().toStdString()] = printRolesJson(it.value());
        }
        json["area_roles"] = std::move(roles);
    }
    if (!areaPrinters.isEmpty()) {
        Json printers = Json::object();
        for (auto it = areaPrinters.cbegin(); it != areaPrinters.cend(); ++it) {
            Json list = Json::array();
            for (const AreaPrinter& printer : it.value()) {
                list.push_back(areaPrinterJson(printer));
            }
            printers[it.key().toStdString()] = std::move(list);
        }
        json["area_printers"] = std::move(printers);
    }
    // fromConfig never sets appPatch, so the key appears only when the caller sets it afterwards.
    if (appPatch) {
        json["app_patch"] = *appPatch;
    }
    // Sent with every registration, always with these same fixed values.
    json["capabilities"] =
        Json{{"targeted_jobs", true}, {"lease_renew", true}, {"claim_token", true}, {"route_cache", 1}};
    return json;
}

RegisterAreasResponseDto RegisterAreasResponseDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The registration answer is not a JSON object"));
    }
    RegisterAreasResponseDto dto;
    dto.registered = areaList(json, "registered");
    // Once stale_service_area_ids is present it alone decides the stale list and skipped is never
    // read; when that key holds something other than an array, the stale list stays empty.
    if (const auto stale = json.find("stale_service_area_ids"); stale != json.end()) {
        if (stale->is_array()) {
            for (const Json& item : *stale) {
                // Entries that read as empty text are dropped.
                const QString id = wirejson::anyText(item);
                if (!id.isEmpty()) {
                    dto.staleServiceAreaIds.append(id);
                }
            }
        }
        return dto;
    }
    // Each skipped item is parsed as an area, so a non-object item throws; only items with reason
    // "removed" and a non-empty id are counted as stale.
    if (const auto skipped = json.find("skipped"); skipped != json.end() && skipped->is_array()) {
        for (const Json& item : *skipped) {
            const ServiceAreaDto area = ServiceAreaDto::fromJson(item);
            if (jsonfield::text(item, "reason") == QLatin1String("removed") && !area.id.isEmpty()) {
                dto.staleServiceAreaIds.append(area.id);
            }
        }
    }
    return dto;
}

} // namespace vostrel
