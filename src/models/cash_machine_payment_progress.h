#pragma once

#include "models/cash_machine_event.h"
#include "models/cash_machine_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The live picture of the running cash payment, for the page's status answers and the screens.
// Immutable: every update makes a new value stamped with its time. The deposit never goes down, a
// cancel is never forgotten, and a payment being cancelled is never shown as completing.
class CashMachinePaymentProgress {
public:
    static CashMachinePaymentProgress start(qint64 amountDue, const QDateTime& now);

    CashMachinePaymentProgress merge(const CashMachineEvent& event, const QDateTime& now) const;
    CashMachinePaymentProgress mergeStatus(const CashMachineStatus& status, const QDateTime& now) const;
    CashMachinePaymentProgress markCancelling(const QDateTime& now) const;

    std::optional<qint64> amountDue() const { return _amountDue; }
    std::optional<qint64> depositedMachineUnits() const { return _depositedMachineUnits; }
    std::optional<int> statusCode() const { return _statusCode; }
    bool isCompleting() const { return _completing; }
    bool isCancelled() const { return _cancelled; }
    const QDateTime& updatedAt() const { return _updatedAt; }

    QList<CashMachineDepositedDenomination> inserted() const;
    const QList<CashMachineDepositedDenomination>& change() const { return _change; }
    // Whole rupiah, when there is change and it is exact.
    std::optional<qint64> changeGiven() const;
    std::optional<qint64> deposited() const;
    std::optional<qint64> remaining() const;
    std::optional<qint64> surplus() const;
    std::optional<bool> isCovered() const;
    bool isEmpty() const;

    nlohmann::ordered_json toJson() const;

private:
    // Applies the rules every update keeps.
    CashMachinePaymentProgress _updated(std::optional<qint64> deposited, std::optional<int> statusCode,
                                        bool cancelRequested, const QDateTime& now) const;

    std::optional<qint64> _amountDue;
    std::optional<qint64> _depositedMachineUnits;
    std::optional<int> _statusCode;
    QDateTime _updatedAt;
    std::optional<QList<CashMachineDepositedDenomination>> _insertedFromStatus;
    QMap<int, QList<CashMachineDepositedDenomination>> _insertedByDevice;
    QList<CashMachineDepositedDenomination> _change;
    bool _completing = false;
    bool _cancelled = false;
};

} // namespace vostrel
