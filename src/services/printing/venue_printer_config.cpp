#include "services/printing/venue_printer_config.h"

namespace vostrel {

PrinterConfig toNetworkConfig(const VenuePrinterSpec& spec, const std::optional<PrinterConfig>& local) {
    std::optional<QString> hostname = spec.mdnsHostname;
    std::optional<CashDrawerPin> pin = spec.cashDrawerPin;
    std::optional<QrPrintMode> qr = spec.qrPrintMode;
    if (local) {
        hostname = hostname ? hostname : local->mdnsHostname();
        pin = pin.value_or(local->cashDrawerPin());
        qr = qr.value_or(local->qrPrintMode());
    }
    return PrinterConfig(PrinterConfig::Fields{
        .ip = spec.ip,
        .port = spec.port,
        .paperWidth = spec.paperWidth,
        .profile = spec.profile,
        .mdnsHostname = hostname,
        .discoveryMethod = PrinterDiscoveryMethod::manual,
        .cashDrawerPin = pin.value_or(CashDrawerPin::pin2),
        .connectionType = PrinterConnectionType::network,
        .qrPrintMode = qr.value_or(QrPrintMode::raster),
    });
}

} // namespace vostrel
