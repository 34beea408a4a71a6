/*
 * Builds a payment's running state from recycler events and status replies. Each merge returns an
 * updated copy and leaves the object itself unchanged. Every update goes through _updated, which
 * keeps the highest deposit seen, records the latest status code, and sets the cancelled and
 * completing flags. The readers derive deposited, remaining, surplus, coverage and change given
 * from these fields, with amounts converted through cash_machine_money::wholeRupiah, and toJson
 * publishes all of them together.
 */
#include "models/cash_machine_payment_progress.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// An empty optional becomes JSON null rather than a missing key, so each key written by toJson is
// always present.
template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json linesJson(const QList<CashMachineDepositedDenomination>& lines) {
    Json list = Json::array();
    for (const CashMachineDepositedDenomination& line : lines) {
        list.push_back(line.toJson());
    }
    return list;
}

// Total in machine units, face value times pieces summed over the lines: 1000×3 plus 500×1 gives
// 3500.
qint64 sum(const QList<CashMachineDepositedDenomination>& lines) {
    qint64 total = 0;
    for (const CashMachineDepositedDenomination& line : lines) {
        total += line.faceValue * line.pieces;
    }
    return total;
}

} // namespace

CashMachinePaymentProgress CashMachinePaymentProgress::start(qint64 amountDue, const QDateTime& now) {
    CashMachinePaymentProgress progress;
    progress._amountDue = amountDue;
    progress._updatedAt = now;
    return progress;
}

CashMachinePaymentProgress CashMachinePaymentProgress::_updated(std::optional<qint64> deposited,
                                                                std::optional<int> statusCode,
                                                                bool cancelRequested,
                                                                const QDateTime& now) const {
    CashMachinePaymentProgress next = *this;
    next._updatedAt = now;
    // The deposit only grows. A lower report, such as 300 after 500, is ignored, so a stale or
    // partial count cannot shrink it.
    if (deposited && (!next._depositedMachineUnits || *deposited > *next._depositedMachineUnits)) {
        next._depositedMachineUnits = deposited;
    }
    if (statusCode) {
        next._statusCode = statusCode;
    }
    // An absent status compares unequal to every number. Cancellation sticks, because no update
    // ever clears it, and status codes 9 and 23 set it just as a cancel request does.
    if (cancelRequested || statusCode == 9 || statusCode == 23) {
        next._cancelled = true;
    }
    if (statusCode == 5 || statusCode == 7 || statusCode == 10 || statusCode == 21) {
        next._completing = true;
    }
    // Cancelled outranks completing, so a completing status that arrives after a cancel still
    // leaves completing false.
    if (next._cancelled) {
        next._completing = false;
    }
    return next;
}

CashMachinePaymentProgress CashMachinePaymentProgress::merge(const CashMachineEvent& event,
                                                             const QDateTime& now) const {
    CashMachinePaymentProgress next = _updated(event.depositAmount, event.statusCode, false, now);
    if (!event.deposited.isEmpty()) {
        // Each event replaces its device's lines as a whole, so repeated reports for one device do
        // not add up. An event without a device id is filed under 0.
        next._insertedByDevice[event.deviceId.value_or(0)] = event.deposited;
    }
    if (!event.change.isEmpty()) {
        // Paid-out lines are replaced only by an event that carries some, so a later event without
        // change keeps them.
        next._change = event.change;
    }
    return next;
}

CashMachinePaymentProgress CashMachinePaymentProgress::mergeStatus(const CashMachineStatus& status,
                                                                   const QDateTime& now) const {
    std::optional<qint64> deposited;
    std::optional<QList<CashMachineDepositedDenomination>> inserted;
    // Only lines with at least one piece count. An empty cashIn still replaces the status list
    // with an empty one, but it leaves the deposit untouched.
    if (status.cashIn) {
        QList<CashMachineDepositedDenomination> lines;
        for (const CashMachineDenomination& line : *status.cashIn) {
            if (line.pieces >= 1) {
                lines.append({line.currencyCode, line.faceValue, line.pieces});
            }
        }
        if (!lines.isEmpty()) {
            deposited = sum(lines);
        }
        inserted = lines;
    }
    CashMachinePaymentProgress next = _updated(deposited, status.code, false, now);
    if (inserted) {
        next._insertedFromStatus = inserted;
    }
    return next;
}

CashMachinePaymentProgress CashMachinePaymentProgress::markCancelling(const QDateTime& now) const {
    return _updated(std::nullopt, std::nullopt, true, now);
}

QList<CashMachineDepositedDenomination> CashMachinePaymentProgress::inserted() const {
    // Once any status has carried cashIn, its lines take precedence over every event's lines;
    // otherwise the per-device lists are joined.
    if (_insertedFromStatus) {
        return *_insertedFromStatus;
    }
    QList<CashMachineDepositedDenomination> all;
    for (const auto& lines : _insertedByDevice) {
        all += lines;
    }
    return all;
}

std::optional<qint64> CashMachinePaymentProgress::changeGiven() const {
    if (_change.isEmpty()) {
        return std::nullopt;
    }
    return cash_machine_money::wholeRupiah(sum(_change));
}

std::optional<qint64> CashMachinePaymentProgress::deposited() const {
    std::optional<qint64> deposited;
    if (_depositedMachineUnits) {
        deposited = cash_machine_money::wholeRupiah(*_depositedMachineUnits);
    }
    // While completing with a known amount due, deposited is at least the amount due plus the
    // change given. For example, a due of 50000, change of 20000 and a reported 60000 give 70000.
    if (_completing && _amountDue) {
        const qint64 paid = *_amountDue + changeGiven().value_or(0);
        deposited = std::max(deposited.value_or(0), paid);
    }
    return deposited;
}

std::optional<qint64> CashMachinePaymentProgress::remaining() const {
    const std::optional<qint64> in = deposited();
    if (!_amountDue || !in) {
        return std::nullopt;
    }
    // Clamped at 0, so an overpayment shows up in surplus and never as a negative remaining.
    return std::max<qint64>(0, *_amountDue - *in);
}

std::optional<qint64> CashMachinePaymentProgress::surplus() const {
    const std::optional<qint64> in = deposited();
    if (!_amountDue || !in) {
        return std::nullopt;
    }
    return std::max<qint64>(0, *in - *_amountDue);
}

std::optional<bool> CashMachinePaymentProgress::isCovered() const {
    const std::optional<qint64> in = deposited();
    if (!_amountDue || !in) {
        return std::nullopt;
    }
    return *in >= *_amountDue;
}

// True only when nothing has been reported yet; the amount due and the update time do not count.
bool CashMachinePaymentProgress::isEmpty() const {
    return !_depositedMachineUnits && !_statusCode && inserted().isEmpty() && _change.isEmpty() &&
           !_cancelled && !_completing;
}

nlohmann::ordered_json CashMachinePaymentProgress::toJson() const {
    Json json = Json::object();
    json["amount_due"] = orNull(_amountDue);
    json["deposited"] = orNull(deposited());
    json["remaining"] = orNull(remaining());
    json["surplus"] = orNull(surplus());
    json["is_covered"] = orNull(isCovered());
    json["change_given"] = orNull(changeGiven());
    json["status_code"] = orNull(_statusCode);
    json["inserted"] = linesJson(inserted());
    json["change"] = linesJson(_change);
    // An invalid update time is written as null.
    json["updated_at"] =
        _updatedAt.isValid() ? Json(_updatedAt.toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
    return json;
}

} // namespace vostrel
