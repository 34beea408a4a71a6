#pragma once

#include "data/printers/bluetooth_serial_operation.h"
#include "models/discovered_printer.h"
#include "services/printing/spooler_print_service.h"
#include "ui/printer_listing_model.h"

#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace vostrel {

class PrinterDiscoveryService;
class SerialBluetoothPrinterService;

// The three listing sheets' words, and how each shows one result.
ListingTexts scanSheetTexts();
ListingTexts pairedBluetoothSheetTexts();
ListingTexts installedPrinterSheetTexts();

// boundIps: the ip texts of the screen's drafts; a printer at one of them is shown "Bound".
ListingTile scanTile(const DiscoveredPrinter& printer, const QSet<QString>& boundIps);
ListingTile pairedBluetoothTile(const PairedBluetoothPrinter& printer);
ListingTile installedPrinterTile(const SpoolerPrinterInfo& printer);

// Each sheet's model over its lister, with the typed results kept for the caller: onPicked gets
// the result behind the tile that was tapped.
PrinterListingModel* makeScanSheet(std::function<QCoro::Task<QList<DiscoveredPrinter>>()> lister,
                                   QSet<QString> boundIps, std::function<void(DiscoveredPrinter)> onPicked,
                                   QObject* parent = nullptr);
PrinterListingModel*
makePairedBluetoothSheet(std::function<QCoro::Task<QList<PairedBluetoothPrinter>>()> lister,
                         std::function<void(PairedBluetoothPrinter)> onPicked, QObject* parent = nullptr);
PrinterListingModel* makeInstalledPrinterSheet(std::function<QCoro::Task<QList<SpoolerPrinterInfo>>()> lister,
                                               std::function<void(SpoolerPrinterInfo)> onPicked,
                                               QObject* parent = nullptr);

// The scan sheet's listing: a scan that listens for five seconds.
std::function<QCoro::Task<QList<DiscoveredPrinter>>()>
scanLister(std::shared_ptr<PrinterDiscoveryService> discovery);

} // namespace vostrel
