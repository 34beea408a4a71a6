#include "runtime/cash_machine_payment_feature.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "data/cash/cash_machine_client.h"
#include "runtime/agent_runtime.h"
#include "services/cash/cash_machine_payment_service.h"
#include "services/lan/local_ingest_server.h"
#include "services/network/local_network_address.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

#include <QtNetwork/QHostAddress>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

Json refusal(const QString& message) {
    return {{"status", "refused"}, {"reason", "machine_error"}, {"message", message.toStdString()}};
}

const QString kInterrupted = QStringLiteral("A cash payment of Rp %1 was still running when the app last "
                                            "closed. Check the machine for the customer's cash "
                                            "before taking that sale again.");

// This PC's address as the machine sees it; the loopback for a machine on this PC.
std::optional<QString> addressTowards(const QString& host) {
    const QHostAddress literal(host);
    if (!literal.isNull() && literal.isLoopback()) {
        return QStringLiteral("127.0.0.1");
    }
    return LocalNetworkAddress::towards(host);
}

} // namespace

CashMachinePaymentFeature::CashMachinePaymentFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

CashMachinePaymentFeature::~CashMachinePaymentFeature() = default;

void CashMachinePaymentFeature::sync() {
    _closing = false;
    if (!_checkedInterrupted) {
        _checkedInterrupted = true;
        detach(_readInterruptedPayment());
    }
}

void CashMachinePaymentFeature::stop() {
    // A payment under way runs to its end: the customer's cash is in the machine.
    _closing = true;
}

QCoro::Task<> CashMachinePaymentFeature::drained() {
    if (_ended) {
        auto waiting = waitSettled(_ended);
        co_await waiting;
    }
}

bool CashMachinePaymentFeature::isBusy() const {
    return _busy;
}

std::optional<QString> CashMachinePaymentFeature::installBlockedReason() const {
    if (_busy) {
        return QStringLiteral("a cash payment is running");
    }
    return std::nullopt;
}

QCoro::Task<> CashMachinePaymentFeature::_readInterruptedPayment() {
    const LifeToken::Watch alive = _life.watch();
    try {
        auto reading = _runtime.state().storage().load(settings::cashMachinePaymentInFlight);
        const std::optional<Json> record = co_await reading;
        if (!alive || !record || _busy) {
            co_return;
        }
        const QString amount = record->contains("amount") && (*record)["amount"].is_number_integer()
                                   ? QString::number((*record)["amount"].get<qint64>())
                                   : QStringLiteral("?");
        logWarning(QStringLiteral(
            "A cash machine payment was in flight when the agent last ended — staff must check "
            "the machine"));
        _runtime.state().setCashMachinePaymentToCheck(kInterrupted.arg(amount));
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not read the cash payment in flight"), error);
    }
}

QCoro::Task<> CashMachinePaymentFeature::acknowledgeInterruptedPayment() {
    const LifeToken::Watch alive = _life.watch();
    if (_busy) {
        co_return;
    }
    auto clearing = _runtime.state().storage().save(settings::cashMachinePaymentInFlight, std::nullopt);
    co_await clearing;
    if (alive) {
        _runtime.state().setCashMachinePaymentToCheck(std::nullopt);
    }
}

QCoro::Task<Json> CashMachinePaymentFeature::pay(qint64 amount) {
    if (_closing) {
        co_return refusal(QStringLiteral("The app is closing for an update. Try again in a minute."));
    }
    if (_busy || _service) {
        co_return refusal(QStringLiteral("A cash machine payment is already running on this tablet."));
    }
    const LifeToken::Watch alive = _life.watch();
    _busy = true;
    _ended = std::make_shared<Settlement>();
    const std::shared_ptr<Settlement> ended = _ended;
    _runtime.state().setPaymentActive(true);
    Json answer;
    try {
        auto running = _run(amount);
        answer = co_await running;
    } catch (const std::exception& error) {
        // Only what happens before the change request can land here: the service ends every
        // payment in an outcome.
        logWarning(QStringLiteral("Cash machine payment failed"), error);
        answer = refusal(QStringLiteral("Could not start the cash machine payment."));
    }
    if (alive) {
        _busy = false;
        _service.reset();
        _runtime.state().setCashMachinePaymentProgress(std::nullopt);
        _runtime.state().setPaymentActive(false);
    }
    ended->settle();
    co_return answer;
}

QCoro::Task<Json> CashMachinePaymentFeature::_run(qint64 amount) {
    const LifeToken::Watch alive = _life.watch();
    auto loading = _runtime.state().loadCashMachineConfig();
    const std::optional<CashMachineConfig> config = co_await loading;
    if (!alive) {
        co_return refusal(QStringLiteral("The app is closing. Try again in a minute."));
    }
    if (!config || !config->isUsable()) {
        co_return Json{{"status", "not_configured"},
                       {"message", "No cash machine is set up on this tablet."}};
    }
    AgentState& state = _runtime.state();
    const std::optional<QString> ownAddress = addressTowards(config->host());
    CashMachinePaymentService::Parts parts;
    parts.client = std::make_shared<CashMachineClient>(*config, _runtime.parts().cashMachineClient);
    const LocalIngestServer* server = _runtime.localIngestServer();
    if (ownAddress && server != nullptr && server->boundPort() && state.lanIngestEnabled()) {
        parts.eventUrl = QStringLiteral("http://") + *ownAddress + u':' +
                         QString::number(*server->boundPort()) + QStringLiteral("/glory/event");
    }
    if (ownAddress && state.cashMachineEventPort()) {
        parts.eventHost = ownAddress;
        parts.eventPort = state.cashMachineEventPort();
    }
    ConfigStorage* storage = &state.storage();
    const QString host = config->host();
    const QDateTime startedAt = state.now();
    parts.beforeChange = [storage, amount, host, startedAt]() -> QCoro::Task<> {
        auto saving = storage->save(settings::cashMachinePaymentInFlight,
                                    Json{{"amount", amount},
                                         {"host", host.toStdString()},
                                         {"started_at", startedAt.toString(Qt::ISODate).toStdString()}});
        co_await saving;
    };
    const std::shared_ptr<CashMachinePaymentService> service =
        std::make_shared<CashMachinePaymentService>(parts);
    _service = service;
    state.setCashMachinePaymentProgress(CashMachinePaymentProgress::start(amount, state.now()));

    auto paying = service->pay(amount);
    const CashMachinePaymentOutcome outcome = co_await paying;
    auto disposing = service->dispose();
    co_await disposing;
    if (!alive) {
        co_return outcome.toJson();
    }
    _service.reset();
    try {
        auto clearing = storage->save(settings::cashMachinePaymentInFlight, std::nullopt);
        co_await clearing;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not clear the cash payment in flight"), error);
    }
    co_return outcome.toJson();
}

QCoro::Task<Json> CashMachinePaymentFeature::cancel() {
    const std::shared_ptr<CashMachinePaymentService> service = _service;
    if (!service) {
        co_return Json{{"status", "idle"}};
    }
    const LifeToken::Watch alive = _life.watch();
    try {
        auto cancelling = service->cancel();
        co_await cancelling;
    } catch (const CashMachineException& error) {
        co_return Json{{"status", "refused"}, {"message", error.message().toStdString()}};
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Cash machine cancel failed"), error);
        co_return Json{{"status", "refused"}, {"message", "Could not cancel the cash machine payment."}};
    }
    // Shown as cancelling only once the machine took the cancel.
    AgentState& state = _runtime.state();
    if (alive && _service == service && state.cashMachinePaymentProgress()) {
        state.setCashMachinePaymentProgress(state.cashMachinePaymentProgress()->markCancelling(state.now()));
    }
    co_return Json{{"status", "cancel_sent"}};
}

QCoro::Task<Json> CashMachinePaymentFeature::settlePartial() {
    const std::shared_ptr<CashMachinePaymentService> service = _service;
    if (!service) {
        co_return Json{{"status", "idle"}, {"message", "No cash machine payment is running."}};
    }
    auto settling = service->settlePartial();
    const CashMachineSettlePartialOutcome outcome = co_await settling;
    co_return outcome.toJson();
}

QCoro::Task<Json> CashMachinePaymentFeature::status() {
    const std::shared_ptr<CashMachinePaymentService> service = _service;
    if (!service) {
        co_return Json{{"status", "idle"}};
    }
    const LifeToken::Watch alive = _life.watch();
    std::optional<CashMachineStatus> status;
    try {
        auto reading = service->status();
        status = co_await reading;
    } catch (const CashMachineException& error) {
        co_return Json{{"status", "unavailable"}, {"message", error.message().toStdString()}};
    } catch (const AgentException& error) {
        co_return Json{{"status", "unavailable"}, {"message", error.message().toStdString()}};
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Cash machine status read failed"), error);
        co_return Json{{"status", "unavailable"}, {"message", "Could not read the cash machine status."}};
    }
    AgentState& state = _runtime.state();
    Json answer = status->toJson();
    answer = Json{{"status", "ok"},
                  {"paying", service->isPaying()},
                  {"code", answer["code"]},
                  {"devices", answer["devices"]}};
    if (alive && _service == service && state.cashMachinePaymentProgress()) {
        state.setCashMachinePaymentProgress(
            state.cashMachinePaymentProgress()->mergeStatus(*status, state.now()));
        answer["progress"] = state.cashMachinePaymentProgress()->toJson();
    }
    co_return answer;
}

} // namespace vostrel
