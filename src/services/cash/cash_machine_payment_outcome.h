#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

enum class CashMachinePaymentOutcomeKind {
    success,
    cancelled,
    changeShortage,
    machineError,
    sessionError,
    unknownNeedsChecking,
    unreachable,
};

// How one cash payment ended, for the page. Amounts are whole rupiah, except the rounded amount,
// which stays in machine units as the machine reported it.
struct CashMachinePaymentOutcome {
    CashMachinePaymentOutcomeKind kind = CashMachinePaymentOutcomeKind::success;
    QString message;
    std::optional<qint64> amountTaken;
    std::optional<qint64> changeGiven;
    std::optional<qint64> roundedAmount;
    bool partial = false;
    std::optional<qint64> manualDeposit;
    std::optional<int> resultCode;
    std::optional<QString> lastResponse;

    // Keys only for what is known.
    nlohmann::ordered_json toJson() const;
};

QString cashMachinePaymentReason(CashMachinePaymentOutcomeKind kind);

enum class CashMachineSettlePartialKind {
    sent,
    noAnswer,
    notReady,
    refused,
    nothingIn,
    alreadyCovered,
    notPaying
};

struct CashMachineSettlePartialOutcome {
    CashMachineSettlePartialKind kind = CashMachineSettlePartialKind::refused;
    QString message;
    std::optional<qint64> deposited;
    std::optional<qint64> remainder;
    std::optional<int> resultCode;

    nlohmann::ordered_json toJson() const;
};

} // namespace vostrel
