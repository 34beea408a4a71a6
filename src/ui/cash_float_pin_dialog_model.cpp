#include "ui/cash_float_pin_dialog_model.h"

#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/logger.h"

#include <qcoro/qcorotask.h>

#include <utility>

namespace vostrel {

namespace {

QString promptFor(CashMachineFloatType type) {
    switch (type) {
    case CashMachineFloatType::replenish:
        return QStringLiteral(
            "Enter your {digits}-digit PIN to load cash into the machine. Your name is saved "
            "with what the machine counts.");
    case CashMachineFloatType::collect:
        return QStringLiteral(
            "Enter your {digits}-digit PIN to collect cash from the machine. Your name is saved "
            "with what the machine counts.");
    case CashMachineFloatType::unlock:
        break;
    }
    return QStringLiteral("Enter your {digits}-digit PIN to unlock a unit of the machine. Your name is saved "
                          "with the unit you open.");
}

} // namespace

CashFloatPinDialogModel::CashFloatPinDialogModel(QObject* parent)
    : PinEntryModel(parent) {
}

void CashFloatPinDialogModel::begin(CashMachineFloatService* service, CashMachineFloatTarget target,
                                    CashMachineFloatType type) {
    _service = service;
    _target = std::move(target);
    _type = type;
    _authorization.reset();
    _start(QStringLiteral("Staff PIN"), promptFor(type), _service != nullptr && _target.usable());
    if (!acceptsInput()) {
        return;
    }
    [](CashFloatPinDialogModel* self, CashMachineFloatService* service, CashMachineFloatTarget target,
       quint64 round) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        std::optional<int> length;
        try {
            auto asking = service->pinLength(std::move(target));
            length = co_await asking;
        } catch (const std::exception& e) {
            if (watch) {
                logWarning(QStringLiteral("Staff PIN length unavailable, keeping %1").arg(self->pinLength()),
                           e);
            }
            co_return;
        }
        if (watch && length) {
            self->_applyPinLength(round, *length);
        }
    }(this, _service, _target, _round);
}

std::optional<CashMachineFloatAuthorization> CashFloatPinDialogModel::takeAuthorization() {
    return std::exchange(_authorization, std::nullopt);
}

void CashFloatPinDialogModel::_check(quint64 round, const QString& pin) {
    [](CashFloatPinDialogModel* self, CashMachineFloatService* service, CashMachineFloatTarget target,
       CashMachineFloatType type, quint64 round, QString pin) -> QCoro::Task<> {
        const LifeToken::Watch watch = self->_life.watch();
        std::optional<CashMachineFloatAuthorization> authorization;
        std::optional<QString> refusal;
        try {
            auto authorizing = service->authorize(pin, std::move(target), type);
            authorization = co_await authorizing;
        } catch (const PinRejectedException& rejected) {
            refusal = rejected.message();
        } catch (...) {
            refusal = friendlyErrorMessage(std::current_exception(), QStringLiteral("checking the PIN"));
        }
        if (!watch || round != self->_round) {
            co_return;
        }
        self->_authorization = std::move(authorization);
        self->_finish(round, refusal);
    }(this, _service, _target, _type, round, pin);
}

} // namespace vostrel
