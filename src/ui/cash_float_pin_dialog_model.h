#pragma once

#include "services/cash/cash_machine_float_service.h"
#include "ui/pin_entry_model.h"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vostrel {

// The staff PIN that signs a cash-office task on the machine (load, collect, unlock): the PIN
// opens the backend's float record naming that staff member.
class CashFloatPinDialogModel : public PinEntryModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CashFloatPinDialogModel(QObject* parent = nullptr);

    // service must outlive the dialog.
    void begin(CashMachineFloatService* service, CashMachineFloatTarget target, CashMachineFloatType type);
    // The opened float record once accepted; none before, or when the dialog was dismissed.
    std::optional<CashMachineFloatAuthorization> takeAuthorization();

private:
    void _check(quint64 round, const QString& pin) override;

    CashMachineFloatService* _service = nullptr;
    CashMachineFloatTarget _target;
    CashMachineFloatType _type = CashMachineFloatType::replenish;
    std::optional<CashMachineFloatAuthorization> _authorization;
};

} // namespace vostrel
