#pragma once

#include "runtime/runtime_feature.h"

#include <memory>

namespace vostrel {

class AgentRuntime;
class AppAutoUpdateService;
struct HeartbeatResponseDto;

// The unattended update: it reads the update plan of every heartbeat answer and, once paired,
// reports whether the last install took.
class AppUpdateFeature : public RuntimeFeature {
public:
    explicit AppUpdateFeature(AgentRuntime& runtime);
    ~AppUpdateFeature() override;

    void sync() override;
    void stop() override {}

    void applyHeartbeat(const HeartbeatResponseDto& answer);

    AppAutoUpdateService& service() const { return *_service; }

private:
    AgentRuntime& _runtime;
    std::unique_ptr<AppAutoUpdateService> _service;
    bool _outcomeReported = false;
};

} // namespace vostrel
