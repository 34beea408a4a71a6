/*
 * Parses the backend's printer bindings, device printers and secondary-display settings for the
 * venue, and writes bindings back in two forms. toJson is the compact form sent to the backend,
 * while toCacheJson writes every field, using explicit nulls for absent values, so the settings
 * keep a complete record. The readers fall back to defaults for missing or unreadable values, and
 * only a non-object top-level answer throws.
 */
#include "data/api/dtos/venue_printers_dto.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// Gives fallback when the key is missing or truncatedNumber gives nothing; otherwise the number is
// cast to int.
int numberOr(const Json& json, const char* key, int fallback) {
    const auto it = json.find(key);
    return it == json.end() ? fallback : int(wirejson::truncatedNumber(*it).value_or(fallback));
}

std::optional<QDateTime> timeOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() ? std::nullopt : wirejson::isoDateTime(*it);
}

// Absent optionals become explicit JSON null, so the cache form always holds every key.
Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json timeOrNull(const std::optional<QDateTime>& time) {
    return time ? Json(wirejson::utcIsoText(*time).toStdString()) : Json(nullptr);
}

template <typename E>
std::string wire(E value) {
    return std::string(wireName(value));
}

} // namespace

// A non-object binding yields a default binding (port 9100, width 80) instead of throwing.
VenuePrinterBindingDto VenuePrinterBindingDto::fromJson(const Json& json) {
    VenuePrinterBindingDto dto;
    if (!json.is_object()) {
        return dto;
    }
    dto.serviceAreaId = wirejson::anyText(json, "service_area_id");
    dto.ip = jsonfield::text(json, "ip");
    dto.port = numberOr(json, "port", 9100);
    dto.paperWidth = numberOr(json, "paper_width", 80);
    dto.profile = jsonfield::enumeration<PrinterProfile>(json, "profile");
    dto.deliveryMode = jsonfield::enumeration<PrintDeliveryMode>(json, "delivery_mode");
    // httpPort stays nullopt when the key is missing or unreadable, which makes reachablePort fall
    // back to 80 for direct delivery.
    if (const auto it = json.find("http_port"); it != json.end()) {
        if (const auto port = wirejson::truncatedNumber(*it)) {
            dto.httpPort = int(*port);
        }
    }
    dto.mdnsHostname = jsonfield::optionalText(json, "mdns_hostname");
    dto.discoveryMethod = jsonfield::enumeration<PrinterDiscoveryMethod>(json, "discovery_method");
    dto.updatedAt = timeOf(json, "updated_at");
    dto.updatedByAgentUuid = jsonfield::optionalText(json, "updated_by_agent_uuid");
    return dto;
}

Json VenuePrinterBindingDto::toJson() const {
    Json json = Json::object();
    // The sent form turns the area id through idValue and omits delivery_mode, http_port,
    // updated_at and updated_by_agent_uuid; the cache form below keeps the id as a plain string.
    json["service_area_id"] = wirejson::idValue(serviceAreaId);
    json["ip"] = ip.toStdString();
    json["port"] = port;
    json["paper_width"] = paperWidth;
    json["profile"] = wire(profile);
    if (mdnsHostname) {
        json["mdns_hostname"] = mdnsHostname->toStdString();
    }
    json["discovery_method"] = wire(discoveryMethod);
    return json;
}

Json VenuePrinterBindingDto::toCacheJson() const {
    Json json = Json::object();
    json["service_area_id"] = serviceAreaId.toStdString();
    json["ip"] = ip.toStdString();
    json["port"] = port;
    json["paper_width"] = paperWidth;
    json["profile"] = wire(profile);
    json["delivery_mode"] = wire(deliveryMode);
    json["http_port"] = httpPort ? Json(*httpPort) : Json(nullptr);
    json["mdns_hostname"] = textOrNull(mdnsHostname);
    json["discovery_method"] = wire(discoveryMethod);
    json["updated_at"] = timeOrNull(updatedAt);
    json["updated_by_agent_uuid"] = textOrNull(updatedByAgentUuid);
    return json;
}

int VenuePrinterBindingDto::reachablePort() const {
    // Direct delivery uses httpPort or 80; every other mode, unknown included, uses port, so
    // direct without http_port gives 80 and agent with port 9100 gives 9100.
    return deliveryMode == PrintDeliveryMode::direct ? httpPort.value_or(80) : port;
}

SecondaryDisplayDto SecondaryDisplayDto::fromJson(const Json& json) {
    SecondaryDisplayDto dto;
    // mode and transition are given "off" and "fade" as fallbacks, matching the struct's defaults;
    // json is not checked here, because the caller passes only objects.
    dto.mode = jsonfield::text(json, "mode", QStringLiteral("off"));
    if (const auto it = json.find("image_urls"); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            // Image entries that read as empty text are skipped.
            const QString url = wirejson::anyText(item);
            if (!url.isEmpty()) {
                dto.imageUrls.append(url);
            }
        }
    }
    dto.transition = jsonfield::text(json, "transition", QStringLiteral("fade"));
    dto.intervalSeconds = numberOr(json, "interval_seconds", 6);
    dto.customerDisplayUrl = jsonfield::text(json, "customer_display_url");
    return dto;
}

VenuePrintersResponseDto VenuePrintersResponseDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The venue printers answer is not a JSON object"));
    }
    VenuePrintersResponseDto dto;
    if (const auto it = json.find("bindings"); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            // Bindings are appended even when not objects, as default bindings, while device
            // printers that are not objects are skipped below.
            dto.bindings.append(VenuePrinterBindingDto::fromJson(item));
        }
    }
    if (const auto it = json.find("device_printers"); it != json.end() && it->is_array()) {
        for (const Json& item : *it) {
            if (item.is_object()) {
                dto.devicePrinters.append(DevicePrinter::fromJson(item));
            }
        }
    }
    // secondaryDisplay stays nullopt when the key is missing or not an object, which keeps "no
    // settings sent" apart from default settings.
    if (const auto it = json.find("secondary_display"); it != json.end() && it->is_object()) {
        dto.secondaryDisplay = SecondaryDisplayDto::fromJson(*it);
    }
    return dto;
}

} // namespace vostrel
