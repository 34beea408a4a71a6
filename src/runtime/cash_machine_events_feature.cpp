#include "runtime/cash_machine_events_feature.h"

#include "runtime/agent_runtime.h"
#include "services/cash/cash_machine_event_listener.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

CashMachineEventsFeature::CashMachineEventsFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

CashMachineEventsFeature::~CashMachineEventsFeature() {
    stop();
}

void CashMachineEventsFeature::sync() {
    const std::optional<CashMachineConfig>& config = _runtime.state().cashMachineConfig();
    if (!config || !config->isUsable()) {
        stop();
        return;
    }
    _peers.setHost(config->host());
    if (_listener || _failedFor == config->host()) {
        return;
    }
    CashMachineEventListener::Options options;
    options.port = quint16(_runtime.parts().cashMachineEventPort);
    options.acceptsPeer = [this](const QHostAddress& peer) {
        return acceptsPeer(peer);
    };
    AgentState* state = &_runtime.state();
    options.observer = [state](const CashMachineEvent& event) {
        state->recordCashMachineEvent(event);
    };
    auto listener = std::make_unique<CashMachineEventListener>(std::move(options));
    if (!listener->start()) {
        _failedFor = config->host();
        logWarning(
            QStringLiteral("Cash machine event listener could not bind tcp/") +
            QString::number(_runtime.parts().cashMachineEventPort) +
            QStringLiteral(" — live payment progress will not arrive on this device. On Windows this is "
                           "usually the firewall refusing inbound connections."));
        _runtime.state().setCashMachineEventPort(std::nullopt);
        return;
    }
    _failedFor.reset();
    _listener = std::move(listener);
    _runtime.state().setCashMachineEventPort(int(_listener->boundPort().value_or(0)));
}

void CashMachineEventsFeature::stop() {
    _failedFor.reset();
    if (_listener) {
        _listener->stop();
        _listener.reset();
    }
    if (_runtime.state().cashMachineEventPort()) {
        _runtime.state().setCashMachineEventPort(std::nullopt);
    }
}

bool CashMachineEventsFeature::acceptsPeer(const QHostAddress& peer) const {
    return _peers.accepts(peer);
}

std::optional<CashMachineEvent> CashMachineEventsFeature::readHttpEvent(const QHostAddress& peer,
                                                                        const QString& body) {
    const std::optional<CashMachineConfig>& config = _runtime.state().cashMachineConfig();
    if (!config || !config->isUsable()) {
        logWarning(QStringLiteral("Cash machine event from ") + peer.toString() +
                   QStringLiteral(" ignored: no cash machine is set up on this device"));
        return std::nullopt;
    }
    _peers.setHost(config->host());
    if (!acceptsPeer(peer)) {
        logWarning(QStringLiteral("Cash machine events refused from ") + peer.toString() +
                   QStringLiteral(": not the configured cash machine"));
        return std::nullopt;
    }
    CashMachineEvent event = CashMachineEvent::parse(body);
    logCashMachineEvent(event);
    return event;
}

} // namespace vostrel
