#pragma once

#include "config/printer_config.h"
#include "shared/printer_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One printer serving one service area. Immutable; copyWith changes only what the printer setup
// and the backend sync may change, never the binding's identity, area or roles.
class PrinterBinding {
public:
    struct Fields {
        // Generated when empty.
        QString id;
        QString serviceAreaId;
        QString serviceAreaName;
        PrinterConfig printer;
        // The Unix epoch when invalid.
        QDateTime localUpdatedAt;
        BindingActivation activation = BindingActivation::active;
        std::optional<QDateTime> pushedAt;
        std::optional<QDateTime> serverUpdatedAt;
        // Both roles when empty.
        PrintRoles roles;
        ServiceAreaKind serviceAreaKind = ServiceAreaKind::unknown;

        bool operator==(const Fields&) const = default;
    };

    struct Changes {
        std::optional<BindingActivation> activation;
        std::optional<QDateTime> localUpdatedAt;
        std::optional<PrinterConfig> printer;
        std::optional<QDateTime> pushedAt;
        std::optional<QDateTime> serverUpdatedAt;
    };

    explicit PrinterBinding(Fields fields);

    // Throws ConfigDecodeException unless "service_area_id" is a string and "printer" an object.
    static PrinterBinding fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    PrinterBinding copyWith(const Changes& changes) const;

    const QString& id() const { return _fields.id; }
    const QString& serviceAreaId() const { return _fields.serviceAreaId; }
    const QString& serviceAreaName() const { return _fields.serviceAreaName; }
    const PrinterConfig& printer() const { return _fields.printer; }
    const QDateTime& localUpdatedAt() const { return _fields.localUpdatedAt; }
    BindingActivation activation() const { return _fields.activation; }
    bool isActive() const { return _fields.activation == BindingActivation::active; }
    const std::optional<QDateTime>& pushedAt() const { return _fields.pushedAt; }
    const std::optional<QDateTime>& serverUpdatedAt() const { return _fields.serverUpdatedAt; }
    const PrintRoles& roles() const { return _fields.roles; }
    ServiceAreaKind serviceAreaKind() const { return _fields.serviceAreaKind; }

    bool operator==(const PrinterBinding&) const = default;

private:
    Fields _fields;
};

// 16 bytes from the system's secure random source as 32 lowercase hexadecimal characters.
QString generateBindingId();

} // namespace vostrel
