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
class LanSyncConfig;
class LanSyncService;

// This PC's place among the venue's stations: the LAN service, configured from the stored LAN
// settings once and by the page after that. While it serves as captain the local server listens on
// every interface and answers /lan/, and an unattended update waits for the stations it serves.
class LanSyncFeature : public RuntimeFeature {
public:
    explicit LanSyncFeature(AgentRuntime& runtime);
    ~LanSyncFeature() override;

    void sync() override;
    // The boards outlive a stop: they live as long as the process.
    void stop() override {}
    std::optional<QString> installBlockedReason() const override;

    LanSyncService& service() const { return *_service; }
    bool servesLan() const;
    // The page's configuration: read, saved to the secure store (removed when inactive), applied,
    // and the local server moved when serving changed. Always an answer object.
    QCoro::Task<nlohmann::ordered_json> configure(nlohmann::ordered_json object);
    // The page's call by wire name; an unknown op is answered without any call.
    QCoro::Task<nlohmann::ordered_json> call(QString op, nlohmann::ordered_json body);

private:
    QCoro::Task<> _loadStored();
    void _apply(std::optional<LanSyncConfig> config);

    AgentRuntime& _runtime;
    std::unique_ptr<LanSyncService> _service;
    bool _loadStarted = false;
    bool _configuredByPage = false;
    LifeToken _life;
};

} // namespace vostrel
