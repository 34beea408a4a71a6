#pragma once

#include "runtime/runtime_feature.h"
#include "shared/life_token.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

class AgentRuntime;
class CashMachinePaymentService;
class Settlement;

// Cash payments for the point-of-sale page: at most one at a time on this PC, with its live
// progress in the state. Every answer is a JSON object for the page; nothing throws towards it.
// A payment is recorded durably before the machine is asked to take cash and cleared when it
// ends, so a payment cut short by a crash or a kill is shown at the next start as one to check on
// the machine. An exit or an update waits while a payment runs.
class CashMachinePaymentFeature : public RuntimeFeature {
public:
    explicit CashMachinePaymentFeature(AgentRuntime& runtime);
    ~CashMachinePaymentFeature() override;

    void sync() override;
    void stop() override;
    QCoro::Task<> drained() override;
    bool isBusy() const override;
    std::optional<QString> installBlockedReason() const override;

    // --- the page's operations
    QCoro::Task<nlohmann::ordered_json> pay(qint64 amount);
    QCoro::Task<nlohmann::ordered_json> cancel();
    QCoro::Task<nlohmann::ordered_json> settlePartial();
    QCoro::Task<nlohmann::ordered_json> status();

    // Staff checked the machine after an interrupted payment: the warning goes.
    QCoro::Task<> acknowledgeInterruptedPayment();

private:
    QCoro::Task<> _readInterruptedPayment();
    QCoro::Task<nlohmann::ordered_json> _run(qint64 amount);

    AgentRuntime& _runtime;
    bool _busy = false;
    bool _closing = false;
    bool _checkedInterrupted = false;
    std::shared_ptr<CashMachinePaymentService> _service;
    std::shared_ptr<Settlement> _ended;
    LifeToken _life;
};

} // namespace vostrel
