#pragma once

#include "config/printer_config.h"
#include "data/api/dtos/service_areas_dto.h"

#include <QtCore/QString>

namespace vostrel {

// One printer bound to one service area on the printer setup screen, not yet saved.
struct BindingDraft {
    QString id;
    ServiceAreaDto area;
    PrinterConfig::Fields printer;
    BindingActivation activation = BindingActivation::active;
    PrintRoles roles;

    // A new id when none is given, both roles when none are.
    static BindingDraft make(ServiceAreaDto area, PrinterConfig::Fields printer, QString id = QString(),
                             PrintRoles roles = {});

    PrinterConfig config() const { return PrinterConfig(printer); }
    QString displayTarget() const { return config().displayTarget(); }
    QString deviceKey() const { return config().deviceKey(); }

    // Copies with one thing changed and everything else, the id included, kept.
    BindingDraft withActivation(BindingActivation to) const;
    BindingDraft withRoles(PrintRoles to) const;
    // The same binding (id, area, activation, roles) on another printer: what every editor returns.
    BindingDraft withPrinter(PrinterConfig::Fields to) const;
};

// What the network printer dialog's fields hold when "Save" is pressed.
struct ManualPrinterInput {
    PrinterProfile profile = PrinterProfile::epsonTmSeries;
    QString ip;
    QString port;
    QString paperWidth;
    CashDrawerPin pin = CashDrawerPin::pin2;
    QrPrintMode qrPrintMode = QrPrintMode::raster;
};

// The message under each field; empty where the field is fine.
struct ManualPrinterErrors {
    QString ip;
    QString port;
    QString paperWidth;

    bool any() const { return !ip.isEmpty() || !port.isEmpty() || !paperWidth.isEmpty(); }
    bool operator==(const ManualPrinterErrors&) const = default;
};

ManualPrinterErrors validateManualPrinter(const ManualPrinterInput& input);

// The network printer the dialog saves: a network connection with the trimmed address and the
// numbers read, keeping the draft's mDNS host name and discovery method; the fields of the other
// connection types cleared. Call only when validateManualPrinter found nothing.
BindingDraft savedNetworkPrinter(const BindingDraft& draft, const ManualPrinterInput& input);

// The printer a scan found, as a new draft's printer: reached by mDNS under its host name.
PrinterConfig::Fields discoveredNetworkPrinter(const QString& address, int port, const QString& hostname,
                                               PrinterProfile profile);

// The Bluetooth and USB dialogs' results; paperWidth is 58 or 80.
BindingDraft savedBluetoothPrinter(const BindingDraft& draft, const QString& address, const QString& name,
                                   int paperWidth, CashDrawerPin pin, QrPrintMode qrPrintMode);
BindingDraft savedWindowsPrinter(const BindingDraft& draft, const QString& printerName, int paperWidth,
                                 CashDrawerPin pin, QrPrintMode qrPrintMode);

// A dialog opened on a 58 mm draft starts at 58, on any other width at 80.
int paperWidthChoice(int draftWidth);

} // namespace vostrel
