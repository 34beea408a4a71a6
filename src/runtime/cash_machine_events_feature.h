#pragma once

#include "models/cash_machine_event.h"
#include "runtime/runtime_feature.h"
#include "services/cash/cash_machine_peer_check.h"

#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <memory>
#include <optional>

namespace vostrel {

class AgentRuntime;
class CashMachineEventListener;

// The cash machine's events, on both transports: the TCP listener, run whenever usable cash
// machine settings exist (paired or not: a POS-only station takes payments too), and the local
// server's HTTP route. Either takes events only from the configured machine's address.
class CashMachineEventsFeature : public RuntimeFeature {
public:
    explicit CashMachineEventsFeature(AgentRuntime& runtime);
    ~CashMachineEventsFeature() override;

    void sync() override;
    void stop() override;

    // The body of an HTTP event from peer: logged and handed to the state when peer is the
    // configured machine; none (with a warning) otherwise.
    std::optional<CashMachineEvent> readHttpEvent(const QHostAddress& peer, const QString& body);
    bool acceptsPeer(const QHostAddress& peer) const;

private:
    AgentRuntime& _runtime;
    CashMachinePeerCheck _peers;
    std::unique_ptr<CashMachineEventListener> _listener;
    // The port could not be bound for these settings; tried again when they change.
    std::optional<QString> _failedFor;
};

} // namespace vostrel
