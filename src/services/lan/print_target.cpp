#include "services/lan/print_target.h"

namespace vostrel {

PrintTarget PrintTarget::fromPrinterConfig(const PrinterConfig& printer) {
    PrintTarget target;
    if (!printer.ip().isEmpty()) {
        target.host = printer.ip();
    }
    target.port = printer.port();
    target.paperWidth =
        printer.paperWidth() == 58 ? PaperWidthMillimeters::mm58 : PaperWidthMillimeters::mm80;
    target.transport = PrintTransport::escposTcp;
    target.profile = printer.profile();
    target.cashDrawerPin = printer.cashDrawerPin();
    target.connectionType = printer.connectionType();
    target.btAddress = printer.btAddress();
    target.btName = printer.btName();
    target.windowsPrinterName = printer.windowsPrinterName();
    target.qrPrintMode = printer.qrPrintMode();
    return target;
}

PrinterConfig PrintTarget::toPrinterConfig() const {
    PrinterConfig::Fields fields;
    fields.ip = host.value_or(QString());
    fields.port = port;
    fields.paperWidth = paperWidth == PaperWidthMillimeters::mm58 ? 58 : 80;
    fields.profile = profile;
    fields.discoveryMethod = PrinterDiscoveryMethod::manual;
    fields.cashDrawerPin = cashDrawerPin;
    fields.connectionType = connectionType;
    fields.btAddress = btAddress;
    fields.btName = btName;
    fields.windowsPrinterName = windowsPrinterName;
    fields.qrPrintMode = qrPrintMode;
    return PrinterConfig(fields);
}

} // namespace vostrel
