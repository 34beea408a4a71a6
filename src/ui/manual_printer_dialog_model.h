#pragma once

#include "ui/binding_draft.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlEngine>

#include <optional>

namespace vostrel {

// The labels of the printer choices, in their enumeration order.
QStringList printerProfileLabels();
QStringList cashDrawerPinLabels();
QStringList qrPrintModeLabels();

// The network printer dialog: the fields start from a draft and are checked only on "Save".
class ManualPrinterDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the printer setup screen for one draft")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList profileLabels READ profileLabels CONSTANT)
    Q_PROPERTY(QStringList pinLabels READ pinLabels CONSTANT)
    Q_PROPERTY(QStringList qrLabels READ qrLabels CONSTANT)
    Q_PROPERTY(int profileIndex MEMBER _profileIndex NOTIFY edited)
    Q_PROPERTY(int pinIndex MEMBER _pinIndex NOTIFY edited)
    Q_PROPERTY(int qrIndex MEMBER _qrIndex NOTIFY edited)
    Q_PROPERTY(QString ip MEMBER _ip NOTIFY edited)
    Q_PROPERTY(QString port MEMBER _port NOTIFY edited)
    Q_PROPERTY(QString paperWidth MEMBER _paperWidth NOTIFY edited)
    Q_PROPERTY(QString ipError READ ipError NOTIFY errorsChanged)
    Q_PROPERTY(QString portError READ portError NOTIFY errorsChanged)
    Q_PROPERTY(QString paperWidthError READ paperWidthError NOTIFY errorsChanged)

public:
    explicit ManualPrinterDialogModel(BindingDraft draft, QObject* parent = nullptr);

    QString title() const;
    QStringList profileLabels() const { return printerProfileLabels(); }
    QStringList pinLabels() const { return cashDrawerPinLabels(); }
    QStringList qrLabels() const { return qrPrintModeLabels(); }
    QString ipError() const { return _errors.ip; }
    QString portError() const { return _errors.port; }
    QString paperWidthError() const { return _errors.paperWidth; }

    ManualPrinterInput input() const;
    // True, with the result kept and saved() emitted, when every field is fine; otherwise the
    // messages show under the fields and the dialog stays open.
    Q_INVOKABLE bool save();
    const std::optional<BindingDraft>& result() const { return _result; }

Q_SIGNALS:
    void edited();
    void errorsChanged();
    void saved();

private:
    BindingDraft _draft;
    int _profileIndex = 0;
    int _pinIndex = 0;
    int _qrIndex = 0;
    QString _ip;
    QString _port;
    QString _paperWidth;
    ManualPrinterErrors _errors;
    std::optional<BindingDraft> _result;
};

} // namespace vostrel
