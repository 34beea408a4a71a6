#include "ui/staff_pin_dialog_model.h"

#include "services/pos/staff_pin_gate.h"

#include <qcoro/qcorotask.h>

namespace vostrel {

namespace {

StaffPinGate* gGate = nullptr;

} // namespace

StaffPinDialogModel::StaffPinDialogModel(QObject* parent)
    : PinEntryModel(parent) {
}

void StaffPinDialogModel::attachGate(StaffPinGate* gate) {
    gGate = gate;
}

void StaffPinDialogModel::begin(const QString& title, const QString& promptTemplate, bool allowOffline,
                                const QString& serverBaseUrl, const QString& venueSlug) {
    _allowOffline = allowOffline;
    _serverBaseUrl = serverBaseUrl.trimmed();
    _venueSlug = venueSlug.trimmed();
    const bool ready = !_serverBaseUrl.isEmpty() && !_venueSlug.isEmpty() && gGate != nullptr;
    _start(title, promptTemplate, ready,
           ready ? QString() : QStringLiteral("This tablet does not know its venue."));
    if (!ready) {
        return;
    }
    [](StaffPinDialogModel* self, StaffPinGate* gate, quint64 round) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        auto asking = gate->pinLength(self->_serverBaseUrl, self->_venueSlug);
        const std::optional<int> length = co_await asking;
        if (watch && length) {
            self->_applyPinLength(round, *length);
        }
    }(this, gGate, _round);
}

void StaffPinDialogModel::_check(quint64 round, const QString& pin) {
    if (gGate == nullptr) {
        _finish(round, QStringLiteral("This tablet does not know its venue."));
        return;
    }
    [](StaffPinDialogModel* self, StaffPinGate* gate, quint64 round, QString pin) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        auto checking = gate->check(self->_allowOffline, pin, self->_serverBaseUrl, self->_venueSlug);
        const StaffPinResult result = co_await checking;
        if (!watch) {
            co_return;
        }
        const auto* refused = std::get_if<StaffPinRefused>(&result);
        self->_finish(round, refused ? std::optional<QString>(refused->message) : std::nullopt);
    }(this, gGate, round, pin);
}

} // namespace vostrel
