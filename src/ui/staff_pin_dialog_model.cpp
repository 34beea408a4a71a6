#include "ui/staff_pin_dialog_model.h"

#include "services/pos/staff_pin_gate.h"

#include <qcoro/qcorotask.h>

namespace vostrel {

namespace {

StaffPinGate* gGate = nullptr;

} // namespace

StaffPinDialogModel::StaffPinDialogModel(QObject* parent)
    : QObject(parent) {
}

void StaffPinDialogModel::attachGate(StaffPinGate* gate) {
    gGate = gate;
}

QString StaffPinDialogModel::prompt() const {
    QString text = _promptTemplate;
    return text.replace(QLatin1String("{digits}"), QString::number(_pinLength));
}

void StaffPinDialogModel::begin(const QString& title, const QString& promptTemplate, bool allowOffline,
                                const QString& serverBaseUrl, const QString& venueSlug) {
    ++_round;
    _title = title;
    _promptTemplate = promptTemplate;
    _allowOffline = allowOffline;
    _serverBaseUrl = serverBaseUrl.trimmed();
    _venueSlug = venueSlug.trimmed();
    _pinLength = kDefaultPinLength;
    _pin.clear();
    _checking = false;
    _message.clear();
    if (_serverBaseUrl.isEmpty() || _venueSlug.isEmpty() || gGate == nullptr) {
        _message = QStringLiteral("This tablet does not know its venue.");
    } else {
        _askPinLength();
    }
    Q_EMIT changed();
}

void StaffPinDialogModel::_askPinLength() {
    [](StaffPinDialogModel* self, StaffPinGate* gate, quint64 round) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        auto asking = gate->pinLength(self->_serverBaseUrl, self->_venueSlug);
        const std::optional<int> length = co_await asking;
        if (!watch || round != self->_round || !length || *length < 1 || *length == self->_pinLength) {
            co_return;
        }
        self->_pinLength = *length;
        // A shorter PIN than already typed would never submit: start the entry again.
        if (self->_pin.size() >= self->_pinLength) {
            self->_pin.clear();
        }
        Q_EMIT self->changed();
    }(this, gGate, _round);
}

bool StaffPinDialogModel::acceptsInput() const {
    return !_checking && gGate != nullptr && !_serverBaseUrl.isEmpty() && !_venueSlug.isEmpty();
}

void StaffPinDialogModel::pressDigit(int digit) {
    if (!acceptsInput() || digit < 0 || digit > 9 || _pin.size() >= _pinLength) {
        return;
    }
    _pin.append(QChar(u'0' + digit));
    Q_EMIT changed();
    if (_pin.size() == _pinLength) {
        _submit();
    }
}

void StaffPinDialogModel::backspace() {
    if (_checking || _pin.isEmpty()) {
        return;
    }
    _pin.chop(1);
    Q_EMIT changed();
}

void StaffPinDialogModel::_submit() {
    _checking = true;
    _message.clear();
    Q_EMIT changed();
    [](StaffPinDialogModel* self, StaffPinGate* gate, quint64 round, QString pin) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        auto checking = gate->check(self->_allowOffline, pin, self->_serverBaseUrl, self->_venueSlug);
        const StaffPinResult result = co_await checking;
        if (!watch || round != self->_round) {
            co_return;
        }
        self->_checking = false;
        self->_pin.clear();
        if (const auto* refused = std::get_if<StaffPinRefused>(&result)) {
            self->_message = refused->message;
            Q_EMIT self->changed();
            co_return;
        }
        Q_EMIT self->changed();
        Q_EMIT self->accepted();
    }(this, gGate, _round, _pin);
}

} // namespace vostrel
