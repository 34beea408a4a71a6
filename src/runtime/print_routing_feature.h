#pragma once

#include "runtime/runtime_feature.h"

#include <QtCore/QPointer>

namespace vostrel {

class AgentRuntime;
class ApiClient;

// Keeps the venue's print routing current: loaded through every new backend client, refreshed
// when stale before a claim, and reloaded when the backend announces a newer version.
class PrintRoutingFeature : public RuntimeFeature {
public:
    explicit PrintRoutingFeature(AgentRuntime& runtime);

    void sync() override;
    void stop() override {}

    // Never throws.
    QCoro::Task<> reloadThrough(QPointer<ApiClient> api);
    // Only revoked credentials are swallowed here: the claim that follows reports them.
    QCoro::Task<> refreshIfStale();

private:
    AgentRuntime& _runtime;
    QPointer<ApiClient> _loadedThrough;
};

} // namespace vostrel
