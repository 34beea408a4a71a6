#pragma once

#include "config/config_enums.h"
#include "config/printer_binding.h"
#include "models/device_printer.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// Whether the venue's printer is driven by the backend directly (ePOS over HTTP) or by an agent.
enum class PrintDeliveryMode { direct, agent, unknown };

template <>
struct EnumWire<PrintDeliveryMode> {
    static constexpr PrintDeliveryMode fallback = PrintDeliveryMode::unknown;
    static constexpr auto values = std::to_array<std::pair<PrintDeliveryMode, std::string_view>>(
        {{PrintDeliveryMode::direct, "direct"},
         {PrintDeliveryMode::agent, "agent"},
         {PrintDeliveryMode::unknown, "unknown"}});
};

// One printer of the venue serving one area, as the backend knows it.
struct VenuePrinterBindingDto {
    QString serviceAreaId;
    QString ip;
    int port = 9100;
    int paperWidth = 80;
    PrinterProfile profile = PrinterProfile::epsonTmSeries;
    PrintDeliveryMode deliveryMode = PrintDeliveryMode::unknown;
    std::optional<int> httpPort;
    std::optional<QString> mdnsHostname;
    PrinterDiscoveryMethod discoveryMethod = PrinterDiscoveryMethod::manual;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> updatedByAgentUuid;

    static VenuePrinterBindingDto fromJson(const nlohmann::ordered_json& json);
    // The form putVenuePrinters sends.
    nlohmann::ordered_json toJson() const;
    // The form kept in the settings: every key, in the order above.
    nlohmann::ordered_json toCacheJson() const;

    // The port a print reaches it on: the ePOS HTTP port when the backend drives it directly.
    int reachablePort() const;

    bool operator==(const VenuePrinterBindingDto&) const = default;
};

struct SecondaryDisplayDto {
    QString mode = QStringLiteral("off");
    QStringList imageUrls;
    QString transition = QStringLiteral("fade");
    int intervalSeconds = 6;
    QString customerDisplayUrl;

    static SecondaryDisplayDto fromJson(const nlohmann::ordered_json& json);

    bool operator==(const SecondaryDisplayDto&) const = default;
};

struct VenuePrintersResponseDto {
    QList<VenuePrinterBindingDto> bindings;
    QList<DevicePrinter> devicePrinters;
    std::optional<SecondaryDisplayDto> secondaryDisplay;

    // Throws MalformedDataError when the answer is no object.
    static VenuePrintersResponseDto fromJson(const nlohmann::ordered_json& json);
};

} // namespace vostrel
