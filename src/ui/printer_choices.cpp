#include "ui/printer_choices.h"

#include "shared/printer_enums.h"
#include "ui/manual_printer_dialog_model.h"

namespace vostrel {

namespace {

bool supportsDiscovery(int profile) {
    return profile == int(PrinterProfile::epsonTmSeries);
}

QVariantMap card(const QString& title, const QString& description, bool highlighted, int value) {
    QVariantMap map;
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("description"), description);
    map.insert(QStringLiteral("highlighted"), highlighted);
    map.insert(QStringLiteral("badge"), false);
    map.insert(QStringLiteral("value"), value);
    return map;
}

#ifdef Q_OS_WIN
const QString kUsbTitle = QStringLiteral("USB (Windows printer)");
const QString kUsbText = QStringLiteral("Pick a printer already installed in Windows with its driver");
#else
const QString kUsbTitle = QStringLiteral("USB (CUPS printer)");
const QString kUsbText = QStringLiteral("Pick a printer already installed in CUPS");
#endif

} // namespace

QVariantList PrinterChoices::brandCards() {
    const QStringList labels = printerProfileLabels();
    const QStringList descriptions = {
        QStringLiteral("Epson thermal printer. Supports network discovery (mDNS)."),
        QStringLiteral(
            "Epson impact printer such as the TM-U220, often on two-ply paper. Prints text only — the "
            "logo is replaced by the venue name."),
        QStringLiteral("Iware or similar China OEM. Bluetooth or manual IP entry."),
        QStringLiteral("Other ESC/POS printer. Bluetooth or manual IP entry.")};
    QVariantList cards;
    for (int profile = 0; profile < labels.size(); ++profile) {
        QVariantMap brand = card(labels[profile], descriptions[profile], false, profile);
        brand.insert(QStringLiteral("badge"), supportsDiscovery(profile));
        cards.append(brand);
    }
    return cards;
}

QString PrinterChoices::entryTitle(int profile) {
    return supportsDiscovery(profile) ? QStringLiteral("How do you want to add this Epson?")
                                      : QStringLiteral("How is this printer connected?");
}

QString PrinterChoices::entryText(int profile) {
    return supportsDiscovery(profile)
               ? QStringLiteral(
                     "Epson printers support network discovery — let the app find it on your Wi-Fi.")
#ifdef Q_OS_WIN
               : QStringLiteral(
                     "Pick Bluetooth for a printer paired in Windows Bluetooth settings, like the Iware "
                     "XS-80BT. Pick USB for a printer plugged into this computer with its Windows driver.");
#else
               : QStringLiteral(
                     "Pick Bluetooth for a printer paired in the Bluetooth settings, like the Iware "
                     "XS-80BT. Pick USB for a printer plugged into this computer and installed in CUPS.");
#endif
}

QVariantList PrinterChoices::entryCards(int profile) {
    if (supportsDiscovery(profile)) {
        return {card(QStringLiteral("Scan network"),
                     QStringLiteral("Find the printer automatically via mDNS / Bonjour"), true,
                     int(EntryMethod::scan)),
                card(QStringLiteral("Enter IP manually"),
                     QStringLiteral("Type the printer's static IP yourself"), false,
                     int(EntryMethod::network)),
                card(kUsbTitle, kUsbText, false, int(EntryMethod::windowsUsb))};
    }
    return {card(QStringLiteral("Bluetooth"),
                 QStringLiteral("Pick from printers already paired to this device"), true,
                 int(EntryMethod::bluetooth)),
            card(kUsbTitle, kUsbText, true, int(EntryMethod::windowsUsb)),
            card(QStringLiteral("Network (enter IP)"),
                 QStringLiteral("Type the printer's IP address on your Wi-Fi / LAN"), false,
                 int(EntryMethod::network))};
}

} // namespace vostrel
