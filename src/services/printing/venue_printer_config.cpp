#include "services/printing/venue_printer_config.h"

namespace vostrel {

PrinterConfig toNetworkConfig(const VenuePrinterSpec& venuePrinter,
                              const std::optional<PrinterConfig>& local) {
    std::optional<QString> hostname = venuePrinter.mdnsHostname;
    std::optional<CashDrawerPin> pin = venuePrinter.cashDrawerPin;
    std::optional<QrPrintMode> qr = venuePrinter.qrPrintMode;
    if (local) {
        hostname = hostname ? hostname : local->mdnsHostname();
        pin = pin.value_or(local->cashDrawerPin());
        qr = qr.value_or(local->qrPrintMode());
    }
    return PrinterConfig(PrinterConfig::Fields{
        .ip = venuePrinter.ip,
        .port = venuePrinter.port,
        .paperWidth = venuePrinter.paperWidth,
        .profile = venuePrinter.profile,
        .mdnsHostname = hostname,
        .discoveryMethod = PrinterDiscoveryMethod::manual,
        .cashDrawerPin = pin.value_or(CashDrawerPin::pin2),
        .connectionType = PrinterConnectionType::network,
        .qrPrintMode = qr.value_or(QrPrintMode::raster),
    });
}

} // namespace vostrel
