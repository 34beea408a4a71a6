#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One line of cash inserted or paid out, as an event reports it; face value in machine units.
struct CashMachineDepositedDenomination {
    QString currencyCode;
    qint64 faceValue = 0;
    qint64 pieces = 0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const CashMachineDepositedDenomination&) const = default;
};

enum class CashMachineEventKind {
    depositCountMonitor,
    depositCountChange,
    amountDetails,
    dispenseDetails,
    statusChange,
    preparedChangeExact,
    preparedChangeShortage,
    incompleteTransaction,
    other,
};

// The machine's own number for the kind; -1 for other.
int cashMachineEventNumber(CashMachineEventKind kind);
QString cashMachineEventKindName(CashMachineEventKind kind);

// What the recycler reported while a payment runs. Only progress: never needed for a result.
struct CashMachineEvent {
    CashMachineEventKind kind = CashMachineEventKind::other;
    QString raw;
    std::optional<int> eventNumber;
    // Machine units.
    std::optional<qint64> depositAmount;
    std::optional<int> statusCode;
    QList<CashMachineDepositedDenomination> deposited;
    // Only when the event carries a deposit list.
    std::optional<int> deviceId;
    QList<CashMachineDepositedDenomination> change;

    bool hasProgress() const;

    // Never fails: what cannot be read is none or empty. The number decides the kind when there
    // is one; the marking element otherwise.
    static CashMachineEvent parse(const QString& text);
};

// One info line naming the event and what it carries, then its text.
void logCashMachineEvent(const CashMachineEvent& event);

} // namespace vostrel
