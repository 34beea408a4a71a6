#pragma once

#include "shared/printer_enums.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// How to reach one printer. Immutable; only the address can change through copyWith (the mDNS
// self-heal finds a printer again under a new address).
class PrinterConfig {
public:
    struct Fields {
        QString ip;
        int port = 9100;
        int paperWidth = 80;
        PrinterProfile profile = PrinterProfile::epsonTmSeries;
        std::optional<QString> mdnsHostname;
        PrinterDiscoveryMethod discoveryMethod = PrinterDiscoveryMethod::manual;
        CashDrawerPin cashDrawerPin = CashDrawerPin::pin2;
        PrinterConnectionType connectionType = PrinterConnectionType::network;
        std::optional<QString> btAddress;
        std::optional<QString> btName;
        std::optional<QString> windowsPrinterName;
        QrPrintMode qrPrintMode = QrPrintMode::raster;

        bool operator==(const Fields&) const = default;
    };

    struct Changes {
        std::optional<QString> ip;
    };

    PrinterConfig() = default;
    explicit PrinterConfig(Fields fields);

    // Throws ConfigDecodeException when json is not an object; every member has a default.
    static PrinterConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    PrinterConfig copyWith(const Changes& changes) const;

    const QString& ip() const { return _fields.ip; }
    int port() const { return _fields.port; }
    int paperWidth() const { return _fields.paperWidth; }
    PrinterProfile profile() const { return _fields.profile; }
    const std::optional<QString>& mdnsHostname() const { return _fields.mdnsHostname; }
    PrinterDiscoveryMethod discoveryMethod() const { return _fields.discoveryMethod; }
    CashDrawerPin cashDrawerPin() const { return _fields.cashDrawerPin; }
    PrinterConnectionType connectionType() const { return _fields.connectionType; }
    const std::optional<QString>& btAddress() const { return _fields.btAddress; }
    const std::optional<QString>& btName() const { return _fields.btName; }
    const std::optional<QString>& windowsPrinterName() const { return _fields.windowsPrinterName; }
    QrPrintMode qrPrintMode() const { return _fields.qrPrintMode; }

    // The name of the physical printer in send queues, link states and reachability.
    QString deviceKey() const;
    QString displayTarget() const;
    bool isWindowsUsb() const;
    // The address can be found again by mDNS.
    bool canSelfHeal() const;
    PaperWidthMillimeters paperWidthEnum() const;

    bool operator==(const PrinterConfig&) const = default;

private:
    Fields _fields;
};

// The printer's key towards the backend. Unlike deviceKey the network form has no "tcp:" prefix
// and the USB form names the agent, since Windows printer names only mean something on one PC.
QString printerServerKey(const PrinterConfig& printer, const QString& agentId);

// The printer's address as the backend keeps it.
nlohmann::ordered_json printerServerAddress(const PrinterConfig& printer);

} // namespace vostrel
