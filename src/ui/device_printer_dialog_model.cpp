#include "ui/device_printer_dialog_model.h"

#include "ui/manual_printer_dialog_model.h"

#include <algorithm>

namespace vostrel {

DevicePrinterDialogModel::DevicePrinterDialogModel(Kind kind, BindingDraft draft, QObject* parent)
    : QObject(parent)
    , _kind(kind)
    , _draft(std::move(draft))
    , _paperIndex(paperWidthChoice(_draft.printer.paperWidth) == 58 ? 0 : 1)
    , _pinIndex(int(_draft.printer.cashDrawerPin))
    , _qrIndex(int(_draft.printer.qrPrintMode)) {
    if (_kind == Kind::bluetooth) {
        _chosen = _draft.printer.btAddress.value_or(QString());
        _chosenName = _draft.printer.btName.value_or(QString());
    } else {
        _chosen = _draft.printer.windowsPrinterName.value_or(QString());
        _chosenName = _chosen;
    }
}

QString DevicePrinterDialogModel::title() const {
    return (_kind == Kind::bluetooth ? QStringLiteral("Bluetooth printer for ")
                                     : QStringLiteral("USB printer for ")) +
           _draft.area.name;
}

QString DevicePrinterDialogModel::chosenTitle() const {
    if (_kind == Kind::bluetooth) {
        if (_chosen.isEmpty()) {
            return QStringLiteral("No device selected");
        }
        return _chosenName.isEmpty() ? QStringLiteral("Bluetooth printer") : _chosenName;
    }
    return _chosen.isEmpty() ? QStringLiteral("No printer selected") : _chosen;
}

QString DevicePrinterDialogModel::chosenDetail() const {
    if (_kind == Kind::bluetooth) {
        return _chosen;
    }
    // A saved printer keeps only its name: its port is known once it is picked again here.
    return _portName && !_portName->isEmpty() ? QStringLiteral("Port ") + *_portName : QString();
}

QString DevicePrinterDialogModel::chooseButtonText() const {
    if (_kind == Kind::bluetooth) {
        return _chosen.isEmpty() ? QStringLiteral("Choose paired printer") : QStringLiteral("Change device");
    }
    return _chosen.isEmpty() ? QStringLiteral("Choose Windows printer") : QStringLiteral("Change printer");
}

QString DevicePrinterDialogModel::paperNote() const {
    return _kind == Kind::bluetooth
               ? QStringLiteral(
                     "Small Bluetooth printers such as the Iware X58BTII use 58 mm. Pick 80 mm for wider "
                     "printers")
               : QStringLiteral(
                     "Small USB printers such as the C58AC use 58 mm. Pick 80 mm for wider printers");
}

QStringList DevicePrinterDialogModel::paperLabels() const {
    return {QStringLiteral("58 mm"), QStringLiteral("80 mm")};
}

QStringList DevicePrinterDialogModel::pinLabels() const {
    return cashDrawerPinLabels();
}

QStringList DevicePrinterDialogModel::qrLabels() const {
    return qrPrintModeLabels();
}

void DevicePrinterDialogModel::choose(const PairedBluetoothPrinter& printer) {
    _chosen = printer.address;
    _chosenName = printer.name;
    Q_EMIT changed();
}

void DevicePrinterDialogModel::choose(const SpoolerPrinterInfo& printer) {
    _chosen = printer.name;
    _chosenName = printer.name;
    _portName = printer.portName;
    Q_EMIT changed();
}

bool DevicePrinterDialogModel::save() {
    if (!canSave()) {
        return false;
    }
    const int paperWidth = _paperIndex == 0 ? 58 : 80;
    const auto pin = CashDrawerPin(std::clamp(_pinIndex, 0, 1));
    const auto qr = QrPrintMode(std::clamp(_qrIndex, 0, 1));
    _result = _kind == Kind::bluetooth
                  ? savedBluetoothPrinter(_draft, _chosen, _chosenName, paperWidth, pin, qr)
                  : savedWindowsPrinter(_draft, _chosen, paperWidth, pin, qr);
    Q_EMIT saved();
    return true;
}

} // namespace vostrel
