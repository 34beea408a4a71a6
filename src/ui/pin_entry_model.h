#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace vostrel {

// What a staff PIN pad shows and takes: the digits typed so far (kept here, never in QML), the
// PIN's length, a check under way and its refusal. It submits by itself when the last digit is
// typed; what a submitted PIN is checked against is the subclass's.
class PinEntryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    Q_PROPERTY(int pinLength READ pinLength NOTIFY changed)
    Q_PROPERTY(int enteredCount READ enteredCount NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // False while a check runs, and for a dialog that has nothing to check against.
    Q_PROPERTY(bool acceptsInput READ acceptsInput NOTIFY changed)

public:
    static constexpr int kDefaultPinLength = 6;

    explicit PinEntryModel(QObject* parent = nullptr);

    // Ignored while a check runs or once the PIN is complete.
    Q_INVOKABLE void pressDigit(int digit);
    Q_INVOKABLE void backspace();

    QString title() const { return _title; }
    QString prompt() const;
    int pinLength() const { return _pinLength; }
    int enteredCount() const { return int(_pin.size()); }
    bool checking() const { return _checking; }
    QString message() const { return _message; }
    bool acceptsInput() const { return !_checking && _ready; }

Q_SIGNALS:
    void changed();
    // The PIN was accepted: the dialog closes.
    void accepted();

protected:
    // Starts a new entry; promptTemplate's "{digits}" becomes the PIN length. Not ready: the
    // message says why and no digit is taken.
    void _start(const QString& title, const QString& promptTemplate, bool ready, const QString& message = {});
    // The venue's PIN length for the entry of round, when it answered after the start.
    void _applyPinLength(quint64 round, int length);
    // The check of pin, for the entry of round; it ends with _finish.
    virtual void _check(quint64 round, const QString& pin) = 0;
    // The end of a check: accepted when refusal is none, else the refusal is shown and the digits
    // cleared. Answers for an earlier round are dropped.
    void _finish(quint64 round, const std::optional<QString>& refusal);

    quint64 _round = 0;
    LifeToken _life;

private:
    QString _title;
    QString _promptTemplate;
    bool _ready = false;
    int _pinLength = kDefaultPinLength;
    QString _pin;
    bool _checking = false;
    QString _message;
};

} // namespace vostrel
