#include "ui/pin_entry_model.h"

namespace vostrel {

PinEntryModel::PinEntryModel(QObject* parent)
    : QObject(parent) {
}

QString PinEntryModel::prompt() const {
    QString text = _promptTemplate;
    return text.replace(QLatin1String("{digits}"), QString::number(_pinLength));
}

void PinEntryModel::_start(const QString& title, const QString& promptTemplate, bool ready,
                           const QString& message) {
    ++_round;
    _title = title;
    _promptTemplate = promptTemplate;
    _ready = ready;
    _pinLength = kDefaultPinLength;
    _pin.clear();
    _checking = false;
    _message = message;
    Q_EMIT changed();
}

void PinEntryModel::_applyPinLength(quint64 round, int length) {
    if (round != _round || length < 1 || length == _pinLength) {
        return;
    }
    _pinLength = length;
    // A shorter PIN than already typed would never submit: start the entry again.
    if (_pin.size() >= _pinLength) {
        _pin.clear();
    }
    Q_EMIT changed();
}

void PinEntryModel::pressDigit(int digit) {
    if (!acceptsInput() || digit < 0 || digit > 9 || _pin.size() >= _pinLength) {
        return;
    }
    _pin.append(QChar(u'0' + digit));
    Q_EMIT changed();
    if (_pin.size() == _pinLength) {
        _checking = true;
        _message.clear();
        Q_EMIT changed();
        _check(_round, _pin);
    }
}

void PinEntryModel::backspace() {
    if (_checking || _pin.isEmpty()) {
        return;
    }
    _pin.chop(1);
    Q_EMIT changed();
}

void PinEntryModel::_finish(quint64 round, const std::optional<QString>& refusal) {
    if (round != _round) {
        return;
    }
    _checking = false;
    _pin.clear();
    if (refusal) {
        _message = *refusal;
        Q_EMIT changed();
        return;
    }
    Q_EMIT changed();
    Q_EMIT accepted();
}

} // namespace vostrel
