#pragma once

#include "runtime/runtime_feature.h"
#include "shared/life_token.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace vostrel {

class AgentRuntime;
class PosOnlyDisplayClient;

// What the customer-facing screen of a PC that only runs the point-of-sale page shows: fetched
// from the venue when the standalone POS URL is set or changes, every minute after, and when the
// window comes back to the front.
class PosOnlyDisplayFeature : public RuntimeFeature {
public:
    explicit PosOnlyDisplayFeature(AgentRuntime& runtime);
    ~PosOnlyDisplayFeature() override;

    void sync() override;
    void stop() override;

    void refreshNow();

private:
    QCoro::Task<> _every(LifeToken::Watch running);
    QCoro::Task<> _refresh();

    AgentRuntime& _runtime;
    std::unique_ptr<PosOnlyDisplayClient> _client;
    std::unique_ptr<LifeToken> _periodic;
    std::optional<QString> _url;
    LifeToken _life;
};

} // namespace vostrel
