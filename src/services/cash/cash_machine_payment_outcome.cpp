/*
 * Serializes payment and partial-settlement outcomes to JSON for the page, mapping each outcome
 * kind to a fixed wire string.
 */
#include "services/cash/cash_machine_payment_outcome.h"

namespace vostrel {

QString cashMachinePaymentReason(CashMachinePaymentOutcomeKind kind) {
    switch (kind) {
    case CashMachinePaymentOutcomeKind::success:
        // Success has no reason. toJson writes a reason only for refused outcomes.
        return {};
    case CashMachinePaymentOutcomeKind::cancelled:
        return QStringLiteral("cancelled");
    case CashMachinePaymentOutcomeKind::changeShortage:
        return QStringLiteral("change_shortage");
    case CashMachinePaymentOutcomeKind::machineError:
        return QStringLiteral("machine_error");
    case CashMachinePaymentOutcomeKind::sessionError:
        return QStringLiteral("session_error");
    case CashMachinePaymentOutcomeKind::unknownNeedsChecking:
        return QStringLiteral("unknown_needs_checking");
    case CashMachinePaymentOutcomeKind::unreachable:
        return QStringLiteral("unreachable");
    }
    // Reached only for a value outside the listed kinds, which gets an empty reason.
    return {};
}

nlohmann::ordered_json CashMachinePaymentOutcome::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // A success writes only the amounts that are known. partial appears only when true, and
    // manual_deposit only when it is at least 1.
    if (kind == CashMachinePaymentOutcomeKind::success) {
        json["status"] = "success";
        if (amountTaken) {
            json["amount_taken"] = *amountTaken;
        }
        if (changeGiven) {
            json["change_given"] = *changeGiven;
        }
        if (roundedAmount) {
            json["rounded_amount"] = *roundedAmount;
        }
        if (partial) {
            json["partial"] = true;
        }
        if (manualDeposit && *manualDeposit >= 1) {
            json["manual_deposit"] = *manualDeposit;
        }
        return json;
    }
    // Every kind other than success is written as refused, with its reason and message always
    // present.
    json["status"] = "refused";
    json["reason"] = cashMachinePaymentReason(kind).toStdString();
    json["message"] = message.toStdString();
    if (resultCode) {
        json["result_code"] = *resultCode;
    }
    if (amountTaken) {
        json["amount_taken"] = *amountTaken;
    }
    if (changeGiven) {
        json["change_given"] = *changeGiven;
    }
    if (lastResponse) {
        json["last_response"] = lastResponse->toStdString();
    }
    return json;
}

nlohmann::ordered_json CashMachineSettlePartialOutcome::toJson() const {
    // Indexed by the kind's underlying value, so the order follows the enum: the seventh entry,
    // "idle", is written for notPaying.
    static const char* const kinds[] = {"sent",       "no_answer",       "not_ready", "refused",
                                        "nothing_in", "already_covered", "idle"};
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["status"] = kinds[int(kind)];
    json["message"] = message.toStdString();
    if (deposited) {
        json["deposited"] = *deposited;
    }
    if (remainder) {
        json["remainder"] = *remainder;
    }
    if (resultCode) {
        json["result_code"] = *resultCode;
    }
    return json;
}

} // namespace vostrel
