#pragma once

#include "shared/printer_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One printer of the venue as the backend knows it: where it is, who hosts it, whether it is up.
struct VenuePrinterSpec {
    QString id;
    QString label;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    std::optional<QString> hostAgentId;
    QString ip;
    int port = 9100;
    std::optional<QString> mdnsHostname;
    std::optional<QString> btAddress;
    std::optional<QString> btName;
    std::optional<QString> windowsPrinterName;
    int paperWidth = 80;
    PrinterProfile profile = PrinterProfile::epsonTmSeries;
    std::optional<CashDrawerPin> cashDrawerPin;
    std::optional<QrPrintMode> qrPrintMode;
    bool isActive = true;
    std::optional<QDateTime> unavailableSince;
    std::optional<QString> unavailableReason;

    static VenuePrinterSpec fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // Bluetooth and Windows printers are reachable only from the PC they are attached to.
    bool isDeviceBound() const;
    QString displayName() const;

    bool operator==(const VenuePrinterSpec&) const = default;
};

} // namespace vostrel
