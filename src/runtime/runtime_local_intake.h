#pragma once

#include "services/lan/print_target.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

class AgentRuntime;
class AgentState;
class LocalIngestServer;
class LocalJobProcessor;
struct AgentRuntimeParts;

// The runtime's share of the local intake: the port 9189 server and the job processor behind it,
// started with the loop, restarted when its LAN mode changes, and the reason on screen when the
// port cannot be opened.
class RuntimeLocalIntake {
public:
    RuntimeLocalIntake(AgentRuntime& runtime, AgentState& state, const AgentRuntimeParts& parts);
    ~RuntimeLocalIntake();

    void start();
    void stop();
    void restartIfLanModeChanged();

    bool isListening() const;
    LocalIngestServer* server() const { return _server.get(); }

    // The printer for a local job: this PC's binding first, then the venue's printer list.
    std::optional<PrintTarget> resolveTarget(const QString& areaId, PrintRole role) const;

private:
    QCoro::Task<> _start();
    QCoro::Task<> _bind();
    QCoro::Task<> _restart();
    bool _wantsLan() const;

    AgentRuntime& _runtime;
    AgentState& _state;
    const AgentRuntimeParts& _parts;
    std::optional<QString> _token;
    std::unique_ptr<LocalJobProcessor> _processor;
    std::unique_ptr<LocalIngestServer> _server;
    bool _serverOnLan = false;
    bool _starting = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vostrel
