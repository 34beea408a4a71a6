/*
 * Runs one cash payment on the machine and turns whatever the machine answers, refuses or leaves
 * unanswered into a CashMachinePaymentOutcome. A session is opened on first use and cached in
 * _session. Calls that move no cash go through _nonMoney, which reopens a stale session once,
 * while the change request itself is never retried. While pay awaits the machine, _activeSession,
 * _amount and _finishMode describe the running sale, so cancel and settlePartial can end it or
 * finish it with the cash already inserted, but not both. dispose closes the cached session and
 * the client.
 */
#include "services/cash/cash_machine_payment_service.h"

#include "data/cash/cash_machine_client.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"

namespace vostrel {

namespace {

using Kind = CashMachinePaymentOutcomeKind;
namespace money = cash_machine_money;

CashMachinePaymentOutcome outcome(Kind kind, QString message, std::optional<int> code = std::nullopt) {
    CashMachinePaymentOutcome result;
    result.kind = kind;
    result.message = std::move(message);
    result.resultCode = code;
    return result;
}

std::optional<qint64> wholeOf(const std::optional<qint64>& machineUnits) {
    // None stays none. Otherwise the result is whatever wholeRupiah gives for those machine units.
    return machineUnits ? money::wholeRupiah(*machineUnits) : std::nullopt;
}

bool isStale(const std::optional<int>& code) {
    // Result codes 21 and 22 mean the session is stale. _nonMoney retries on them, and fromRefusal
    // maps them to sessionError.
    return code == 21 || code == 22;
}

const QString kCheckTheMachine = QStringLiteral(
    " Do not assume the sale succeeded or failed — check the machine itself before trying again.");

CashMachinePaymentOutcome fromChange(const ChangeResult& result, qint64 amount) {
    CashMachinePaymentOutcome paid = outcome(Kind::success, QStringLiteral("Payment completed."));
    paid.amountTaken = money::wholeRupiah(result.cashInMinorUnits());
    paid.changeGiven = money::wholeRupiah(result.cashOutMinorUnits());
    paid.roundedAmount = result.roundedAmount;
    // Cash in, cash out and the manual deposit are converted to whole rupiah. The rounded amount
    // is copied in machine units as reported.
    paid.manualDeposit = money::wholeRupiah(result.manualDeposit);
    // A manual deposit, as sent by settlePartial, always makes the sale partial.
    if (result.manualDeposit >= 1) {
        paid.partial = true;
    } else {
        qint64 due = money::toMachineUnits(amount);
        // The due amount drops to the machine's rounded amount only when that is positive and
        // smaller. Example in machine units: due 250, cash in 500, cash out 300 gives a net of
        // 200, below 250, so the sale is partial.
        if (result.roundedAmount && *result.roundedAmount > 0 && *result.roundedAmount < due) {
            due = *result.roundedAmount;
        }
        paid.partial = result.cashInMinorUnits() - result.cashOutMinorUnits() < due;
    }
    return paid;
}

CashMachinePaymentOutcome fromRefusal(const CashMachineChangeRefusedException& refused) {
    const std::optional<int> code = refused.resultCode();
    const std::optional<qint64> in = refused.cashInMinorUnits();
    const std::optional<qint64> out = refused.cashOutMinorUnits();
    CashMachinePaymentOutcome result;
    // The order of checks matters. Cash kept by the machine outranks any result code. For example,
    // code 1 with cash in 20000 and cash out 0 becomes unknownNeedsChecking, not cancelled.
    if (!code) {
        // An answer without a verdict says nothing about the cash.
        result = outcome(Kind::unknownNeedsChecking,
                         QStringLiteral("The cash machine answered the sale without a result.") +
                             kCheckTheMachine);
    } else if (in.value_or(0) > out.value_or(0)) {
        // The machine kept cash it did not give back: never a plain refusal.
        result = outcome(Kind::unknownNeedsChecking,
                         refused.message() + QStringLiteral(" The machine kept cash it reported taking in.") +
                             kCheckTheMachine,
                         code);
    } else if (*code == 1) {
        result = outcome(Kind::cancelled, refused.message(), code);
    } else if (*code == 10) {
        result = outcome(Kind::changeShortage, refused.message(), code);
    } else if (isStale(code)) {
        result = outcome(Kind::sessionError, refused.message(), code);
    } else {
        result = outcome(Kind::machineError, refused.message(), code);
    }
    // The cash figures are attached to every refusal, converted to whole rupiah when present.
    result.amountTaken = wholeOf(in);
    result.changeGiven = wholeOf(out);
    return result;
}

} // namespace

CashMachinePaymentService::CashMachinePaymentService(Parts parts)
    : _parts(std::move(parts)) {
}

CashMachinePaymentService::~CashMachinePaymentService() = default;

QCoro::Task<QString> CashMachinePaymentService::_takeSession() {
    // The session is opened once and reused. If opening throws, _session stays empty and the next
    // call tries again.
    if (!_session) {
        auto opening = _parts.client->open();
        _session = co_await opening;
    }
    // A copy: the task's promise moves from an lvalue it is handed.
    QString session = *_session;
    co_return session;
}

template <typename T>
QCoro::Task<T>
CashMachinePaymentService::_nonMoney(std::function<QCoro::Task<T>(QString session)> operation) {
    auto taking = _takeSession();
    const QString session = co_await taking;
    // Only stale-session codes lead to a retry, and every other exception is rethrown. The stale
    // code is saved so the reopen can be awaited outside the handler, where co_await is allowed.
    std::optional<int> staleCode;
    try {
        auto running = operation(session);
        T result = co_await running;
        co_return result;
    } catch (const CashMachineException& error) {
        if (!isStale(error.resultCode())) {
            throw;
        }
        staleCode = error.resultCode();
    }
    logWarning(QStringLiteral("Cash machine session stale (result ") + QString::number(*staleCode) +
               QStringLiteral(") on a non-money call — reopening and retrying once"));
    // The cached session is dropped so _takeSession opens a new one. A failure on the retry
    // propagates to the caller.
    _session.reset();
    auto reopening = _takeSession();
    const QString fresh = co_await reopening;
    auto again = operation(fresh);
    T result = co_await again;
    co_return result;
}

QCoro::Task<> CashMachinePaymentService::_registerForEvents(QString session) {
    // TCP registration is used when both host and port are set. Otherwise the event URL is used,
    // and with neither nothing is registered. Failures are logged and never stop the payment; they
    // cost only live progress.
    if (_parts.eventHost && _parts.eventPort) {
        const QString target = *_parts.eventHost + u':' + QString::number(*_parts.eventPort);
        logInfo(QStringLiteral("Registering this device for cash machine events over TCP at ") + target);
        try {
            auto registering =
                _parts.client->registerEventOverTcp(session, *_parts.eventHost, *_parts.eventPort);
            co_await registering;
        } catch (const std::exception& error) {
            logWarning(
                QStringLiteral("Cash machine would not take the TCP event registration for ") + target +
                    QStringLiteral(" — live progress will only arrive if this address is already in the "
                                   "machine Event Destination list"),
                error);
        }
        co_return;
    }
    if (_parts.eventUrl) {
        try {
            auto registering = _parts.client->registerEvent(session, *_parts.eventUrl);
            co_await registering;
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Cash machine would not take the event registration for ") +
                           *_parts.eventUrl,
                       error);
        }
        co_return;
    }
    logInfo(
        QStringLiteral("No cash machine event registration sent: this device has no address on the machine "
                       "network, or nothing is listening for events"));
}

QCoro::Task<CashMachinePaymentOutcome> CashMachinePaymentService::_lostAnswer(QString session,
                                                                              QString message) {
    // A change request that got no answer leaves the cash state unknown. lastResponse is asked for
    // detail, and its failure only removes that detail.
    CashMachinePaymentOutcome unknown =
        outcome(Kind::unknownNeedsChecking, QStringLiteral("The cash machine did not answer (") + message +
                                                u')' + u'.' + kCheckTheMachine);
    try {
        auto asking = _parts.client->lastResponse(session);
        unknown.lastResponse = co_await asking;
    } catch (const std::exception& error) {
        logWarning(
            QStringLiteral("lastResponse after a silent ChangeOperation also failed — reporting unknown with "
                           "no last-response detail"),
            error);
    }
    co_return unknown;
}

QCoro::Task<CashMachinePaymentOutcome> CashMachinePaymentService::pay(qint64 amount) {
    QString session;
    try {
        // Goes through _nonMoney, so a stale session is reopened once before the sale starts.
        auto reading = _nonMoney<QList<CashMachineDenomination>>(
            [this](QString s) { return _parts.client->dispensableDenominations(std::move(s)); });
        const QList<CashMachineDenomination> dispensable = co_await reading;
        // With no dispensable denomination that has a face value and at least one piece, the sale
        // is turned away before any cash can move.
        const bool canGiveChange =
            std::any_of(dispensable.cbegin(), dispensable.cend(), [](const CashMachineDenomination& line) {
                return line.faceValue >= 1 && line.pieces >= 1;
            });
        if (!canGiveChange) {
            co_return outcome(
                Kind::changeShortage,
                QStringLiteral("The cash machine has no cash left to give change with. Finish this "
                               "sale with manual cash instead."));
        }
        auto taking = _takeSession();
        session = co_await taking;
    } catch (const CashMachineConnectionException& error) {
        co_return outcome(Kind::unreachable, error.message());
    } catch (const CashMachineException& error) {
        co_return outcome(Kind::machineError, error.message(), error.resultCode());
    }
    // These are set before events are registered and the change is sent, so cancel and
    // settlePartial can act on the sale while pay awaits the machine.
    _activeSession = session;
    _amount = amount;
    _finishMode = FinishMode::none;
    auto registering = _registerForEvents(session);
    co_await registering;

    if (_parts.beforeChange) {
        std::optional<QString> notRecorded;
        try {
            // The sale is recorded before the machine is asked for change. If that fails, no
            // change request is sent and the running-sale state is cleared.
            auto recording = _parts.beforeChange();
            co_await recording;
        } catch (const std::exception& error) {
            logError(QStringLiteral("Cash machine payment could not be recorded before the change request"),
                     error);
            // The outcome is built outside the handler because the cleanup and co_return must
            // follow the catch.
            notRecorded =
                QStringLiteral("The payment could not be recorded on this tablet, so it was not started. "
                               "Nothing was taken; try again.");
        }
        if (notRecorded) {
            _activeSession.reset();
            _amount.reset();
            co_return outcome(Kind::machineError, *notRecorded);
        }
    }

    // From here the customer's cash may move: every road ends in an outcome.
    std::optional<ChangeResult> changed;
    std::optional<CashMachinePaymentOutcome> ended;
    std::optional<QString> lost;
    // A refusal carries the machine's verdict and cash figures and goes through fromRefusal. Any
    // other failure is saved in lost and resolved after the try, because _lostAnswer must be
    // awaited outside a handler.
    try {
        auto changing = _parts.client->change(session, amount);
        changed = co_await changing;
    } catch (const CashMachineChangeRefusedException& refused) {
        ended = fromRefusal(refused);
    } catch (const AgentException& error) {
        lost = error.message();
    } catch (const std::exception& error) {
        lost = QString::fromUtf8(error.what());
    }
    if (changed) {
        ended = fromChange(*changed, amount);
    } else if (lost) {
        auto asking = _lostAnswer(session, *lost);
        ended = co_await asking;
    }
    // Dropping the cached session makes the next call open a fresh one.
    if (ended->kind == Kind::sessionError) {
        // The session the change ran on is gone; a close would only be refused.
        _session.reset();
    }
    // The running-sale state is cleared on every path that reached the change request, so later
    // cancel calls fall back to the cached session and settlePartial reports notPaying.
    _activeSession.reset();
    _amount.reset();
    _finishMode = FinishMode::none;
    co_return *ended;
}

QCoro::Task<> CashMachinePaymentService::cancel() {
    // While a sale runs, its session is cancelled. Otherwise the cached session is, and with no
    // session at all there is nothing to do.
    const std::optional<QString> session = _activeSession ? _activeSession : _session;
    if (!session) {
        co_return;
    }
    if (_activeSession) {
        // A partial settlement already under way rules out a cancel. Setting cancel mode in turn
        // makes settlePartial refuse.
        if (_finishMode == FinishMode::partial) {
            throw CashMachineException(QStringLiteral("The machine is already finishing this sale with the "
                                                      "cash that is in it. It cannot be cancelled now."));
        }
        _finishMode = FinishMode::cancel;
    }
    try {
        auto cancelling = _parts.client->changeCancel(*session);
        co_await cancelling;
    } catch (...) {
        // A failed cancel frees the sale for settlePartial again, unless the mode was changed
        // meanwhile, and the error reaches the caller. A successful cancel keeps cancel mode until
        // pay clears it.
        if (_finishMode == FinishMode::cancel) {
            _finishMode = FinishMode::none;
        }
        throw;
    }
}

QCoro::Task<CashMachineSettlePartialOutcome> CashMachinePaymentService::settlePartial() {
    using Settle = CashMachineSettlePartialKind;
    if (!_activeSession || !_amount) {
        co_return CashMachineSettlePartialOutcome{Settle::notPaying,
                                                  QStringLiteral("No cash machine payment is running.")};
    }
    if (_finishMode == FinishMode::cancel) {
        co_return CashMachineSettlePartialOutcome{Settle::refused,
                                                  QStringLiteral("This payment is already being cancelled.")};
    }
    if (_finishMode == FinishMode::partial) {
        co_return CashMachineSettlePartialOutcome{
            Settle::refused, QStringLiteral("The machine is already finishing this sale.")};
    }
    // The mode is claimed before the first await, so a cancel or second settlement arriving while
    // the status is read is turned away.
    _finishMode = FinishMode::partial;
    // Copied, because pay may clear _activeSession and _amount while this coroutine awaits.
    const QString session = *_activeSession;
    const qint64 amount = *_amount;
    CashMachineSettlePartialOutcome result;
    std::optional<CashMachineStatus> status;
    try {
        auto reading = _parts.client->getStatus(session, true);
        status = co_await reading;
    } catch (const CashMachineConnectionException& error) {
        result = {Settle::refused, QStringLiteral("Could not read the cash machine (") + error.message() +
                                       QStringLiteral("). Nothing was changed; try again.")};
    } catch (const CashMachineException& error) {
        result = {Settle::refused, error.message(), {}, {}, error.resultCode()};
    }
    if (status) {
        const qint64 depositedUnits =
            totalMachineUnits(status->cashIn.value_or(QList<CashMachineDenomination>()));
        const std::optional<qint64> deposited = money::wholeRupiah(depositedUnits);
        // The remainder is sent only when the machine reports status code 3. Any other or missing
        // code returns notReady and changes nothing.
        if (status->code != 3) {
            result = {
                Settle::notReady,
                QStringLiteral("The machine is busy (status ") +
                    (status->code ? QString::number(*status->code) : QStringLiteral("unknown")) +
                    QStringLiteral("). Wait until it has finished counting and any refused note was taken "
                                   "back, then try again.")};
        } else if (!deposited) {
            result = {
                Settle::refused,
                QStringLiteral("The machine counted an amount this currency cannot show. Cancel the payment "
                               "instead.")};
        } else if (*deposited < 1) {
            result = {Settle::nothingIn,
                      QStringLiteral("No cash is in the machine yet. Cancel the payment instead.")};
        } else if (amount - *deposited <= 0) {
            result = {
                Settle::alreadyCovered,
                QStringLiteral("The cash in the machine already covers the sale. It will finish by itself.")};
        } else {
            // Example: amount 50000 with 20000 deposited tells the machine 30000 was paid by hand.
            // pay's fromChange then sees the manual deposit and marks the sale partial.
            const qint64 remainder = amount - *deposited;
            logInfo(
                QStringLiteral("Finishing the cash machine sale with the cash already in it: deposited ") +
                QString::number(*deposited) + QStringLiteral(" of ") + QString::number(amount) +
                QStringLiteral(", telling the machine ") + QString::number(remainder) +
                QStringLiteral(" was paid by hand"));
            try {
                auto telling = _parts.client->updateManualDepositTotal(session, remainder);
                co_await telling;
                result = {Settle::sent,
                          QStringLiteral("The machine is finishing the sale with the cash that is in it."),
                          *deposited, remainder};
            } catch (const CashMachineConnectionException& error) {
                result = {Settle::noAnswer,
                          QStringLiteral("The cash machine did not answer (") + error.message() +
                              QStringLiteral("). Wait for the payment to finish; it will show what "
                                             "the machine did.")};
            } catch (const CashMachineException& error) {
                result = {Settle::refused, error.message(), {}, {}, error.resultCode()};
            }
        }
    }
    // After sent or noAnswer the machine may be finishing the sale, so partial mode stays and a
    // cancel is still refused. Every other result frees the sale for a cancel or another try.
    if (result.kind != Settle::sent && result.kind != Settle::noAnswer &&
        _finishMode == FinishMode::partial) {
        _finishMode = FinishMode::none;
    }
    co_return result;
}

QCoro::Task<CashMachineStatus> CashMachinePaymentService::status() {
    // Reads the status through _nonMoney, so a stale session is reopened and the read retried
    // once.
    auto reading = _nonMoney<CashMachineStatus>(
        [this](QString session) { return _parts.client->getStatus(std::move(session), true); });
    CashMachineStatus status = co_await reading;
    co_return status;
}

QCoro::Task<> CashMachinePaymentService::dispose() {
    if (_session) {
        const QString session = *_session;
        // The cached session is cleared before the close, so a failed close does not leave it in
        // use. The client is disposed after the close succeeds or its failure is logged.
        _session.reset();
        try {
            auto closing = _parts.client->close(session);
            co_await closing;
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Cash machine session close failed (ignored)"), error);
        }
    }
    _parts.client->dispose();
}

} // namespace vostrel
