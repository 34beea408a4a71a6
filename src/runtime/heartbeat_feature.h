#pragma once

#include "runtime/runtime_feature.h"
#include "shared/life_token.h"

#include <memory>

namespace vostrel {

class AgentRuntime;
class HeartbeatScheduler;

// Tells the backend every minute that this agent is alive and how its printers are, while paired;
// the answer says which print routing version the venue holds.
class HeartbeatFeature : public RuntimeFeature {
public:
    explicit HeartbeatFeature(AgentRuntime& runtime);
    ~HeartbeatFeature() override;

    void sync() override;
    void stop() override;

    bool isRunning() const;
    // One heartbeat at once (after a network change or a long pause of the loop).
    void sendNow();
    // One heartbeat through the current client; the scheduler's send.
    QCoro::Task<> send();

private:
    AgentRuntime& _runtime;
    std::unique_ptr<HeartbeatScheduler> _scheduler;
    LifeToken _life;
};

} // namespace vostrel
