#include "ui/printer_pickers.h"

#include "services/printing/printer_discovery_service.h"

namespace vostrel {

namespace {

QString lines(std::initializer_list<QString> parts) {
    return QStringList(parts).join(u'\n');
}

// Lists through lister and keeps the typed results. Its inputs are parameters, not captures: the
// sheet may be gone, with its lister, by the time the listing ends.
template <typename Result>
QCoro::Task<QList<ListingTile>> listAndKeep(std::function<QCoro::Task<QList<Result>>()> lister,
                                            std::function<ListingTile(const Result&)> tile,
                                            std::shared_ptr<QList<Result>> results) {
    auto listing = lister();
    QList<Result> found = co_await listing;
    QList<ListingTile> tiles;
    for (const Result& result : found) {
        tiles.append(tile(result));
    }
    *results = std::move(found);
    co_return tiles;
}

// A sheet over lister that hands the result behind a tapped tile to onPicked.
template <typename Result>
PrinterListingModel* makeSheet(ListingTexts texts, std::function<QCoro::Task<QList<Result>>()> lister,
                               std::function<ListingTile(const Result&)> tile,
                               std::function<void(Result)> onPicked, QObject* parent) {
    auto results = std::make_shared<QList<Result>>();
    auto listTiles = [lister = std::move(lister), tile = std::move(tile), results] {
        return listAndKeep<Result>(lister, tile, results);
    };
    auto* model = new PrinterListingModel(std::move(texts), std::move(listTiles), parent);
    QObject::connect(model, &PrinterListingModel::picked, model,
                     [results, onPicked = std::move(onPicked)](int index) {
                         if (index >= 0 && index < results->size() && onPicked) {
                             onPicked(results->at(index));
                         }
                     });
    return model;
}

} // namespace

ListingTexts scanSheetTexts() {
    return {QStringLiteral("Scan for Epson printers"),
            QStringLiteral("Looking on your local Wi-Fi via mDNS / Bonjour…"),
            QStringLiteral("Scan again"),
            lines({QStringLiteral("No printers found."), QString(),
                   QStringLiteral("• Tablet and printer must be on the same Wi-Fi"),
                   QStringLiteral("• Epson web config: enable \"Use Rendezvous\" (= Bonjour)"),
                   QStringLiteral("• Some Android tablets need nearby-device permission"),
                   QStringLiteral("• Or close this sheet and pick \"Enter IP manually\"")}),
            QStringLiteral("Discovery failed"),
            QStringLiteral("Discovery failed: ")};
}

// The Windows texts name the places a Windows venue sets printers up; a Linux venue pairs with
// BlueZ and installs printers in CUPS, so its texts name those.
ListingTexts pairedBluetoothSheetTexts() {
#ifdef Q_OS_WIN
    return {
        QStringLiteral("Paired Bluetooth printers"),
        QStringLiteral("Printers paired in Windows Bluetooth settings that have a COM port."),
        QStringLiteral("Refresh"),
        lines({QStringLiteral("No Bluetooth printers with a COM port found."), QString(),
               QStringLiteral("• Open Windows Settings → Bluetooth & devices → Add device, and pair the "
                              "printer (PIN is often 0000 or 1234)"),
               QStringLiteral("• Paired but not listed? Open More Bluetooth settings → COM Ports, and add an "
                              "Outgoing port for the printer"),
               QStringLiteral("• Then come back and tap \"Refresh\"")}),
        QStringLiteral("Bluetooth paired list failed"),
        QString()};
#else
    return {
        QStringLiteral("Paired Bluetooth printers"),
        QStringLiteral("Printers paired in this computer's Bluetooth settings."),
        QStringLiteral("Refresh"),
        lines({QStringLiteral("No paired Bluetooth printers found."), QString(),
               QStringLiteral("• Pair the printer in the Bluetooth settings (or with bluetoothctl; PIN is "
                              "often 0000 or 1234)"),
               QStringLiteral("• Then come back and tap \"Refresh\"")}),
        QStringLiteral("Bluetooth paired list failed"),
        QString()};
#endif
}

ListingTexts installedPrinterSheetTexts() {
#ifdef Q_OS_WIN
    return {QStringLiteral("Printers installed in Windows"),
            QStringLiteral(
                "USB printers are listed first. The agent sends raw ESC/POS through the Windows driver."),
            QStringLiteral("Refresh"),
            lines({QStringLiteral("No printers found in Windows."), QString(),
                   QStringLiteral("• Plug the printer in with USB and turn it on"),
                   QStringLiteral(
                       "• Install the driver from the printer maker (or pick \"Generic / Text Only\")"),
                   QStringLiteral("• Check it shows in Settings → Bluetooth & devices → Printers & scanners"),
                   QStringLiteral("• Then come back and tap \"Refresh\"")}),
            QStringLiteral("Windows printer list failed"),
            QString()};
#else
    return {
        QStringLiteral("Printers installed in CUPS"),
        QStringLiteral("USB printers are listed first. The agent sends raw ESC/POS through the CUPS queue."),
        QStringLiteral("Refresh"),
        lines({QStringLiteral("No printers found in CUPS."), QString(),
               QStringLiteral("• Plug the printer in with USB and turn it on"),
               QStringLiteral("• Add it in the system's printer settings as a raw queue"),
               QStringLiteral("• Then come back and tap \"Refresh\"")}),
        QStringLiteral("CUPS printer list failed"),
        QString()};
#endif
}

namespace {

ListingTile makeTile(const QString& title, const QString& subtitle, const QString& icon) {
    ListingTile tile;
    tile.insert(QStringLiteral("title"), title);
    tile.insert(QStringLiteral("subtitle"), subtitle);
    tile.insert(QStringLiteral("monospaceTitle"), false);
    tile.insert(QStringLiteral("monospaceSubtitle"), false);
    tile.insert(QStringLiteral("bound"), false);
    tile.insert(QStringLiteral("highlighted"), false);
    tile.insert(QStringLiteral("icon"), icon);
    return tile;
}

} // namespace

ListingTile scanTile(const DiscoveredPrinter& printer, const QSet<QString>& boundIps) {
    ListingTile tile =
        makeTile(printer.target.isEmpty() ? printer.serviceName : printer.target,
                 printer.address + u':' + QString::number(printer.port), QStringLiteral("network"));
    tile.insert(QStringLiteral("monospaceTitle"), true);
    tile.insert(QStringLiteral("bound"), boundIps.contains(printer.address));
    return tile;
}

ListingTile pairedBluetoothTile(const PairedBluetoothPrinter& printer) {
    QString subtitle = printer.address;
    if (printer.portName && !printer.portName->isEmpty()) {
        subtitle += QStringLiteral(" · ") + *printer.portName;
    }
    ListingTile tile = makeTile(printer.name.isEmpty() ? QStringLiteral("(unnamed)") : printer.name, subtitle,
                                QStringLiteral("bluetooth"));
    tile.insert(QStringLiteral("monospaceSubtitle"), true);
    return tile;
}

ListingTile installedPrinterTile(const SpoolerPrinterInfo& printer) {
    QStringList details{QStringLiteral("Port ") +
                        (printer.portName.isEmpty() ? QStringLiteral("—") : printer.portName)};
    if (!printer.driver.isEmpty()) {
        details.append(printer.driver);
    }
    if (printer.isVirtual()) {
        details.append(QStringLiteral("software printer, not a receipt printer"));
    }
    ListingTile tile = makeTile(printer.name, details.join(QStringLiteral(" · ")),
                                printer.isUsb() ? QStringLiteral("usb") : QStringLiteral("printer"));
    tile.insert(QStringLiteral("highlighted"), printer.isUsb());
    return tile;
}

PrinterListingModel* makeScanSheet(std::function<QCoro::Task<QList<DiscoveredPrinter>>()> lister,
                                   QSet<QString> boundIps, std::function<void(DiscoveredPrinter)> onPicked,
                                   QObject* parent) {
    return makeSheet<DiscoveredPrinter>(
        scanSheetTexts(), std::move(lister),
        [boundIps = std::move(boundIps)](const DiscoveredPrinter& printer) {
            return scanTile(printer, boundIps);
        },
        std::move(onPicked), parent);
}

PrinterListingModel*
makePairedBluetoothSheet(std::function<QCoro::Task<QList<PairedBluetoothPrinter>>()> lister,
                         std::function<void(PairedBluetoothPrinter)> onPicked, QObject* parent) {
    return makeSheet<PairedBluetoothPrinter>(pairedBluetoothSheetTexts(), std::move(lister),
                                             pairedBluetoothTile, std::move(onPicked), parent);
}

PrinterListingModel* makeInstalledPrinterSheet(std::function<QCoro::Task<QList<SpoolerPrinterInfo>>()> lister,
                                               std::function<void(SpoolerPrinterInfo)> onPicked,
                                               QObject* parent) {
    return makeSheet<SpoolerPrinterInfo>(installedPrinterSheetTexts(), std::move(lister),
                                         installedPrinterTile, std::move(onPicked), parent);
}

namespace {

QCoro::Task<QList<DiscoveredPrinter>> scanFor(std::shared_ptr<PrinterDiscoveryService> discovery) {
    auto scan = discovery->discover(std::chrono::seconds(5));
    co_return co_await scan;
}

} // namespace

std::function<QCoro::Task<QList<DiscoveredPrinter>>()>
scanLister(std::shared_ptr<PrinterDiscoveryService> discovery) {
    return [discovery] {
        return scanFor(discovery);
    };
}

} // namespace vostrel
