#pragma once

#include "models/cash_machine_records.h"
#include "services/cash/cash_machine_payment_outcome.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class CashMachineClient;

struct CashMachinePaymentServiceParts {
    std::shared_ptr<CashMachineClient> client;
    // Where the machine posts its events over HTTP, or none.
    std::optional<QString> eventUrl;
    // This PC's address towards the machine and the TCP event listener's port, or none.
    std::optional<QString> eventHost;
    std::optional<int> eventPort;
    // Awaited just before the change request goes out, to record the payment durably; when it
    // fails, the change is not sent.
    std::function<QCoro::Task<>()> beforeChange;
};

// One cash payment against one machine: the change transaction and what may happen while it runs
// (a status read, a cancel, finishing with the cash already in). Machine problems never escape
// pay(): they become outcomes, and an answer lost once the change request is out is reported as
// unknown, never as a refusal, since the customer's cash may have moved.
class CashMachinePaymentService {
public:
    using Parts = CashMachinePaymentServiceParts;

    explicit CashMachinePaymentService(Parts parts);
    ~CashMachinePaymentService();

    QCoro::Task<CashMachinePaymentOutcome> pay(qint64 amount);
    // Throws CashMachineException when the machine refuses or the sale is already being finished;
    // a refused cancel leaves the payment running.
    QCoro::Task<> cancel();
    QCoro::Task<CashMachineSettlePartialOutcome> settlePartial();
    // The status with cash information.
    QCoro::Task<CashMachineStatus> status();
    // Closes the session, if any; a failure is only logged.
    QCoro::Task<> dispose();

    // A change transaction is running.
    bool isPaying() const { return _activeSession.has_value(); }

private:
    enum class FinishMode { none, partial, cancel };

    QCoro::Task<QString> _takeSession();
    // Runs a call that moves no money; a stale session is reopened and the call tried once more.
    template <typename T>
    QCoro::Task<T> _nonMoney(std::function<QCoro::Task<T>(QString session)> operation);
    QCoro::Task<> _registerForEvents(QString session);
    QCoro::Task<CashMachinePaymentOutcome> _lostAnswer(QString session, QString message);

    Parts _parts;
    std::optional<QString> _session;
    std::optional<QString> _activeSession;
    std::optional<qint64> _amount;
    FinishMode _finishMode = FinishMode::none;
};

} // namespace vostrel
