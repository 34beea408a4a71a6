#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace vostrel {

class StaffPinGate;

// One staff PIN dialog: the digits typed so far (kept here, never in QML), the venue's PIN length,
// the check through the staff PIN gate and its refusal text. The dialog submits by itself when
// the last digit is typed.
class StaffPinDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(int pinLength READ pinLength NOTIFY changed)
    Q_PROPERTY(int enteredCount READ enteredCount NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // False while a check runs, and for a dialog that has no venue to check against.
    Q_PROPERTY(bool acceptsInput READ acceptsInput NOTIFY changed)

public:
    static constexpr int kDefaultPinLength = 6;

    explicit StaffPinDialogModel(QObject* parent = nullptr);

    // The gate every dialog checks with; set by the application root while the screens live.
    static void attachGate(StaffPinGate* gate);

    // promptTemplate's "{digits}" becomes the PIN length.
    Q_INVOKABLE void begin(const QString& title, const QString& promptTemplate, bool allowOffline,
                           const QString& serverBaseUrl, const QString& venueSlug);
    // Ignored while a check runs or once the PIN is complete.
    Q_INVOKABLE void pressDigit(int digit);
    Q_INVOKABLE void backspace();

    QString title() const { return _title; }
    QString prompt() const;
    int pinLength() const { return _pinLength; }
    int enteredCount() const { return int(_pin.size()); }
    bool checking() const { return _checking; }
    QString message() const { return _message; }
    bool acceptsInput() const;

Q_SIGNALS:
    void changed();
    // The gate accepted a PIN: the dialog closes with true.
    void accepted();

private:
    void _submit();
    void _askPinLength();

    QString _title;
    QString _promptTemplate;
    bool _allowOffline = true;
    QString _serverBaseUrl;
    QString _venueSlug;
    int _pinLength = kDefaultPinLength;
    QString _pin;
    bool _checking = false;
    QString _message;
    // Each begin starts a new round: answers for an earlier one are dropped.
    quint64 _round = 0;
    LifeToken _life;
};

} // namespace vostrel
