#pragma once

#include "runtime/runtime_feature.h"
#include "services/lan/print_target.h"
#include "shared/life_token.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace vostrel {

class AgentRuntime;
class LocalIngestServer;
class LocalJobProcessor;

// Prints pushed by the point-of-sale app on this PC (and on the LAN when allowed): the port 9189
// server and the job processor behind it, running while this PC takes jobs, restarted when its
// LAN mode changes, with the reason on screen when the port cannot be opened.
class LocalIntakeFeature : public RuntimeFeature {
public:
    explicit LocalIntakeFeature(AgentRuntime& runtime);
    ~LocalIntakeFeature() override;

    void sync() override;
    void stop() override;

    // The listening server; none while the local intake is off.
    LocalIngestServer* listeningServer() const;
    // The printer for a local job: this PC's binding first, then the venue's printer list.
    std::optional<PrintTarget> resolveTarget(const QString& areaId, PrintRole role) const;

private:
    QCoro::Task<> _start();
    QCoro::Task<> _bind();
    QCoro::Task<> _restart();
    bool _wantsLan() const;
    bool _servesLan() const;

    AgentRuntime& _runtime;
    std::optional<QString> _token;
    std::unique_ptr<LocalJobProcessor> _processor;
    std::unique_ptr<LocalIngestServer> _server;
    bool _serverOnLan = false;
    bool _starting = false;
    bool _wanted = false;
    LifeToken _life;
};

} // namespace vostrel
