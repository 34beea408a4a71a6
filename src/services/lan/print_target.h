#pragma once

#include "config/config_enums.h"
#include "config/printer_config.h"

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// How a local job's bytes reach the printer.
enum class PrintTransport { escposTcp, eposPrintHttp };

template <>
struct EnumWire<PrintTransport> {
    static constexpr PrintTransport fallback = PrintTransport::escposTcp;
    static constexpr auto values = std::to_array<std::pair<PrintTransport, std::string_view>>(
        {{PrintTransport::escposTcp, "escposTcp"}, {PrintTransport::eposPrintHttp, "eposPrintHttp"}});
};

// One resolved printer for a local job: a printer of this PC's own configuration or of the venue's
// printer list.
struct PrintTarget {
    std::optional<QString> host;
    int port = 9100;
    PaperWidthMillimeters paperWidth = PaperWidthMillimeters::mm80;
    PrintTransport transport = PrintTransport::escposTcp;
    PrinterProfile profile = PrinterProfile::epsonTmSeries;
    CashDrawerPin cashDrawerPin = CashDrawerPin::pin2;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    std::optional<QString> btAddress;
    std::optional<QString> btName;
    std::optional<QString> windowsPrinterName;
    QrPrintMode qrPrintMode = QrPrintMode::raster;

    // Always raw ESC/POS: a configured printer is driven through the printer client.
    static PrintTarget fromPrinterConfig(const PrinterConfig& printer);
    PrinterConfig toPrinterConfig() const;

    bool operator==(const PrintTarget&) const = default;
};

// The name the runtime's callbacks use for it.
using LocalPrintTarget = PrintTarget;

} // namespace vostrel
