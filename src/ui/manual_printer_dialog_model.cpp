/*
 * Backs the network printer dialog. The constructor copies a draft's printer into combo indices
 * and text fields, and QML edits them freely through MEMBER properties. save() collects them into
 * an input and validates it; only when no field has an error does it keep the updated draft as the
 * result and emit saved().
 */
#include "ui/manual_printer_dialog_model.h"

#include <algorithm>

namespace vostrel {

// The four entries line up with the indices that input() clamps to 0–3.
QStringList printerProfileLabels() {
    return {QStringLiteral("Epson TM Series"), QStringLiteral("Epson TM-U (dot matrix)"),
            QStringLiteral("Iware (Generic ESC/POS)"), QStringLiteral("Other ESC/POS")};
}

QStringList cashDrawerPinLabels() {
    return {QStringLiteral("Pin 2 (default)"), QStringLiteral("Pin 5")};
}

QStringList qrPrintModeLabels() {
    return {QStringLiteral("Picture (works on most printers)"),
            QStringLiteral("Printer draws it (faster, if supported)")};
}

// Enum values become combo indices, and port and width become text, so any typing is allowed until
// save checks it.
ManualPrinterDialogModel::ManualPrinterDialogModel(BindingDraft draft, QObject* parent)
    : QObject(parent)
    , _draft(std::move(draft))
    , _profileIndex(int(_draft.printer.profile))
    , _pinIndex(int(_draft.printer.cashDrawerPin))
    , _qrIndex(int(_draft.printer.qrPrintMode))
    , _ip(_draft.printer.ip)
    , _port(QString::number(_draft.printer.port))
    , _paperWidth(QString::number(_draft.printer.paperWidth)) {
}

QString ManualPrinterDialogModel::title() const {
    return QStringLiteral("Printer for ") + _draft.area.name;
}

ManualPrinterInput ManualPrinterDialogModel::input() const {
    ManualPrinterInput input;
    // Clamping keeps out-of-range indices from QML inside the label range: -1 becomes 0, and 7
    // becomes 3.
    input.profile = PrinterProfile(std::clamp(_profileIndex, 0, 3));
    input.ip = _ip;
    input.port = _port;
    input.paperWidth = _paperWidth;
    input.pin = CashDrawerPin(std::clamp(_pinIndex, 0, 1));
    input.qrPrintMode = QrPrintMode(std::clamp(_qrIndex, 0, 1));
    return input;
}

bool ManualPrinterDialogModel::save() {
    const ManualPrinterInput entered = input();
    _errors = validateManualPrinter(entered);
    // Emitted on success too, so messages from an earlier failed save clear.
    Q_EMIT errorsChanged();
    if (_errors.any()) {
        return false;
    }
    // Built from the untouched draft, so each save starts from the same original printer.
    _result = savedNetworkPrinter(_draft, entered);
    Q_EMIT saved();
    return true;
}

} // namespace vostrel
