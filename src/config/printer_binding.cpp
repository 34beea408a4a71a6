/*
 * Decodes, encodes and derives the stored record that ties a service area to a printer. The
 * constructor fills an empty id, an invalid local update time and an empty role set with defaults,
 * so every instance, whether decoded, built directly or made by copyWith, has an id, a valid time
 * and at least one role. fromJson throws ConfigDecodeException for damage to the required parts,
 * which readBindings catches per entry, and skips unknown role strings. toJson writes every field
 * back under the same keys fromJson reads.
 */
#include "config/printer_binding.h"

#include "config/config_decode_exception.h"
#include "config/secure_random.h"
#include "shared/json_fields.h"

namespace vostrel {

namespace jf = jsonfield;

PrinterBinding::PrinterBinding(Fields fields)
    : _fields(std::move(fields)) {
    if (_fields.id.isEmpty()) {
        // A decoded entry whose id is empty gets a fresh random id here; it stays stable only once
        // that id is saved.
        _fields.id = generateBindingId();
    }
    if (!_fields.localUpdatedAt.isValid()) {
        // The Unix epoch, so the field is always a valid time.
        _fields.localUpdatedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
    }
    if (_fields.roles.empty()) {
        // Example: a stored roles array that is empty, missing or holds only unknown names means
        // the binding serves every print role.
        _fields.roles = allPrintRoles();
    }
}

PrinterBinding PrinterBinding::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) {
        throw ConfigDecodeException(QStringLiteral("printer binding is not a JSON object"));
    }
    const std::optional<QString> serviceAreaId = jf::optionalText(json, "service_area_id");
    if (!serviceAreaId.has_value()) {
        throw ConfigDecodeException(QStringLiteral("printer binding has no \"service_area_id\" text"));
    }
    const auto printer = json.find("printer");
    if (printer == json.end() || !printer->is_object()) {
        throw ConfigDecodeException(QStringLiteral("printer binding has no \"printer\" object"));
    }

    PrintRoles roles;
    const auto storedRoles = json.find("roles");
    if (storedRoles != json.end() && storedRoles->is_array()) {
        for (const auto& role : *storedRoles) {
            if (!role.is_string()) {
                continue;
            }
            // Unknown wire names are skipped rather than failing the whole binding.
            if (const auto known = tryFromWire<PrintRole>(role.get_ref<const std::string&>())) {
                roles.insert(*known);
            }
        }
    }

    return PrinterBinding(Fields{
        .id = jf::text(json, "id"),
        .serviceAreaId = *serviceAreaId,
        .serviceAreaName = jf::text(json, "service_area_name"),
        .printer = PrinterConfig::fromJson(*printer),
        .localUpdatedAt = jf::dateTime(json, "local_updated_at").value_or(QDateTime()),
        .activation = jf::enumeration<BindingActivation>(json, "activation"),
        .pushedAt = jf::dateTime(json, "pushed_at"),
        .serverUpdatedAt = jf::dateTime(json, "server_updated_at"),
        .roles = std::move(roles),
        .serviceAreaKind = jf::enumeration<ServiceAreaKind>(json, "service_area_type"),
    });
}

nlohmann::ordered_json PrinterBinding::toJson() const {
    nlohmann::ordered_json roles = nlohmann::ordered_json::array();
    for (const PrintRole role : _fields.roles) {
        roles.push_back(jf::fromEnum(role));
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = jf::fromText(_fields.id);
    json["service_area_id"] = jf::fromText(_fields.serviceAreaId);
    json["service_area_name"] = jf::fromText(_fields.serviceAreaName);
    json["printer"] = _fields.printer.toJson();
    json["local_updated_at"] = jf::fromDateTime(_fields.localUpdatedAt);
    json["activation"] = jf::fromEnum(_fields.activation);
    json["pushed_at"] = jf::fromDateTime(_fields.pushedAt);
    json["server_updated_at"] = jf::fromDateTime(_fields.serverUpdatedAt);
    json["roles"] = std::move(roles);
    json["service_area_type"] = jf::fromEnum(_fields.serviceAreaKind);
    return json;
}

// Only activation, local update time, printer, pushed time and server update time can change; id,
// service area and roles are kept, and the constructor reapplies its defaults.
PrinterBinding PrinterBinding::copyWith(const Changes& changes) const {
    Fields fields = _fields;
    if (changes.activation.has_value()) {
        fields.activation = *changes.activation;
    }
    if (changes.localUpdatedAt.has_value()) {
        fields.localUpdatedAt = *changes.localUpdatedAt;
    }
    if (changes.printer.has_value()) {
        fields.printer = *changes.printer;
    }
    if (changes.pushedAt.has_value()) {
        fields.pushedAt = *changes.pushedAt;
    }
    if (changes.serverUpdatedAt.has_value()) {
        fields.serverUpdatedAt = *changes.serverUpdatedAt;
    }
    return PrinterBinding(std::move(fields));
}

QString generateBindingId() {
    // Random hex text from secureRandomHex, used wherever a binding needs a new id.
    return secureRandomHex(16);
}

} // namespace vostrel
