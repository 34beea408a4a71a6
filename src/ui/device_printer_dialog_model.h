#pragma once

#include "data/printers/bluetooth_serial_operation.h"
#include "services/printing/spooler_print_service.h"
#include "ui/binding_draft.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlEngine>

#include <optional>

namespace vostrel {

// The Bluetooth and the USB printer dialogs: a chosen device (a paired Bluetooth printer, or a
// printer installed in the system spooler) picked from its sheet, a paper width, a drawer pin and
// the table QR mode. "Save" is possible only once a device is chosen.
class DevicePrinterDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the printer setup screen for one draft")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString chosenTitle READ chosenTitle NOTIFY changed)
    // Bluetooth: the address (shown monospace); USB: "Port " and the port name, once known.
    Q_PROPERTY(QString chosenDetail READ chosenDetail NOTIFY changed)
    Q_PROPERTY(QString chooseButtonText READ chooseButtonText NOTIFY changed)
    Q_PROPERTY(QString paperNote READ paperNote CONSTANT)
    Q_PROPERTY(QStringList paperLabels READ paperLabels CONSTANT)
    Q_PROPERTY(QStringList pinLabels READ pinLabels CONSTANT)
    Q_PROPERTY(QStringList qrLabels READ qrLabels CONSTANT)
    Q_PROPERTY(int paperIndex MEMBER _paperIndex NOTIFY changed)
    Q_PROPERTY(int pinIndex MEMBER _pinIndex NOTIFY changed)
    Q_PROPERTY(int qrIndex MEMBER _qrIndex NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    enum class Kind { bluetooth, windowsUsb };

    DevicePrinterDialogModel(Kind kind, BindingDraft draft, QObject* parent = nullptr);

    QString title() const;
    QString chosenTitle() const;
    QString chosenDetail() const;
    QString chooseButtonText() const;
    QString paperNote() const;
    QStringList paperLabels() const;
    QStringList pinLabels() const;
    QStringList qrLabels() const;
    bool canSave() const { return !_chosen.isEmpty(); }

    // A printer returned by the paired Bluetooth sheet or by the installed printer sheet.
    void choose(const PairedBluetoothPrinter& printer);
    void choose(const SpoolerPrinterInfo& printer);

    // True, with the result kept and saved() emitted, when a device is chosen.
    Q_INVOKABLE bool save();
    const std::optional<BindingDraft>& result() const { return _result; }

Q_SIGNALS:
    void changed();
    // The dialog's button: the caller opens the sheet to pick from.
    void chooseRequested();
    void saved();

private:
    Kind _kind;
    BindingDraft _draft;
    // The Bluetooth address or the system printer name.
    QString _chosen;
    QString _chosenName;
    std::optional<QString> _portName;
    int _paperIndex = 1;
    int _pinIndex = 0;
    int _qrIndex = 0;
    std::optional<BindingDraft> _result;
};

} // namespace vostrel
