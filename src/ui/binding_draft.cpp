#include "ui/binding_draft.h"

#include "config/printer_binding.h"

namespace vostrel {

namespace {

// A whole number written with digits only, surrounding blanks allowed: "9100.5", "+80" and "1e3"
// are not numbers a person means for a port or a width.
std::optional<int> wholeNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 9) {
        return std::nullopt;
    }
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    return trimmed.toInt();
}

} // namespace

BindingDraft BindingDraft::make(ServiceAreaDto area, PrinterConfig::Fields printer, QString id,
                                PrintRoles roles) {
    BindingDraft draft;
    draft.id = id.isEmpty() ? generateBindingId() : std::move(id);
    draft.area = std::move(area);
    draft.printer = std::move(printer);
    draft.roles = roles.empty() ? allPrintRoles() : std::move(roles);
    return draft;
}

BindingDraft BindingDraft::withActivation(BindingActivation to) const {
    BindingDraft copy = *this;
    copy.activation = to;
    return copy;
}

BindingDraft BindingDraft::withRoles(PrintRoles to) const {
    BindingDraft copy = *this;
    copy.roles = to.empty() ? allPrintRoles() : std::move(to);
    return copy;
}

BindingDraft BindingDraft::withPrinter(PrinterConfig::Fields to) const {
    BindingDraft copy = *this;
    copy.printer = std::move(to);
    return copy;
}

ManualPrinterErrors validateManualPrinter(const ManualPrinterInput& input) {
    ManualPrinterErrors errors;
    if (input.ip.trimmed().isEmpty()) {
        errors.ip = QStringLiteral("Required");
    }
    const auto port = wholeNumber(input.port);
    if (!port || *port < 1 || *port > 65535) {
        errors.port = QStringLiteral("Invalid port");
    }
    const auto width = wholeNumber(input.paperWidth);
    if (!width || (*width != 58 && *width != 80)) {
        errors.paperWidth = QStringLiteral("Must be 58 or 80");
    }
    return errors;
}

BindingDraft savedNetworkPrinter(const BindingDraft& draft, const ManualPrinterInput& input) {
    PrinterConfig::Fields printer;
    printer.ip = input.ip.trimmed();
    printer.port = wholeNumber(input.port).value_or(9100);
    printer.paperWidth = wholeNumber(input.paperWidth).value_or(80);
    printer.profile = input.profile;
    printer.mdnsHostname = draft.printer.mdnsHostname;
    printer.discoveryMethod = draft.printer.discoveryMethod;
    printer.cashDrawerPin = input.pin;
    printer.connectionType = PrinterConnectionType::network;
    printer.qrPrintMode = input.qrPrintMode;
    return draft.withPrinter(printer);
}

PrinterConfig::Fields discoveredNetworkPrinter(const QString& address, int port, const QString& hostname,
                                               PrinterProfile profile) {
    PrinterConfig::Fields printer;
    printer.ip = address;
    printer.port = port;
    printer.profile = profile;
    printer.mdnsHostname = hostname.isEmpty() ? std::nullopt : std::optional<QString>(hostname);
    printer.discoveryMethod = PrinterDiscoveryMethod::mdns;
    return printer;
}

BindingDraft savedBluetoothPrinter(const BindingDraft& draft, const QString& address, const QString& name,
                                   int paperWidth, CashDrawerPin pin, QrPrintMode qrPrintMode) {
    PrinterConfig::Fields printer;
    printer.port = 9100;
    printer.paperWidth = paperWidth;
    printer.profile = draft.printer.profile;
    printer.discoveryMethod = PrinterDiscoveryMethod::bluetoothPaired;
    printer.cashDrawerPin = pin;
    printer.connectionType = PrinterConnectionType::bluetooth;
    printer.btAddress = address;
    printer.btName = name;
    printer.qrPrintMode = qrPrintMode;
    return draft.withPrinter(printer);
}

BindingDraft savedWindowsPrinter(const BindingDraft& draft, const QString& printerName, int paperWidth,
                                 CashDrawerPin pin, QrPrintMode qrPrintMode) {
    PrinterConfig::Fields printer;
    printer.port = 9100;
    printer.paperWidth = paperWidth;
    printer.profile = draft.printer.profile;
    printer.discoveryMethod = PrinterDiscoveryMethod::windowsInstalled;
    printer.cashDrawerPin = pin;
    printer.connectionType = PrinterConnectionType::windowsUsb;
    printer.windowsPrinterName = printerName;
    printer.qrPrintMode = qrPrintMode;
    return draft.withPrinter(printer);
}

int paperWidthChoice(int draftWidth) {
    return draftWidth == 58 ? 58 : 80;
}

} // namespace vostrel
