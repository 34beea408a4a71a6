#pragma once

#include "data/api/dtos/agent_event_dto.h"
#include "runtime/runtime_feature.h"
#include "services/diagnostics/report_throttle.h"
#include "shared/life_token.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace vostrel {

class AgentRuntime;
class ApiClient;
class DiagnosticsUploader;
class RemoteEventReporter;
struct HeartbeatResponseDto;

// What lets support see a venue from afar while paired: the remote event reporter and the
// diagnostics uploader, one each per backend client, ending with it.
class RemoteSupportFeature : public RuntimeFeature {
public:
    explicit RemoteSupportFeature(AgentRuntime& runtime);
    ~RemoteSupportFeature() override;

    // How long stopping waits for an event already on its way (the one saying an update is being
    // installed is sent just before the agent closes for it).
    static constexpr std::chrono::seconds kEventDrainLimit{3};

    void sync() override;
    void stop() override;
    QCoro::Task<> drained() override;

    // Queued and sent at once; lost while not paired.
    void report(AgentEventType type, const QString& message, nlohmann::ordered_json meta);
    // A failing Bluetooth link, reported once per half hour per printer with the count in between.
    void reportBluetoothLinkFailed(const QString& deviceKey, const QString& message,
                                   nlohmann::ordered_json meta);
    // The diagnostics switch and the log requests of a heartbeat answer.
    void applyHeartbeat(const HeartbeatResponseDto& answer);
    // Sends what the backend could not take earlier (on the venue refresh cycle).
    void flushEvents();

    const DiagnosticsUploader* uploader() const { return _uploader.get(); }
    const RemoteEventReporter* reporter() const { return _reporter.get(); }

private:
    AgentRuntime& _runtime;
    QPointer<ApiClient> _api;
    std::unique_ptr<RemoteEventReporter> _reporter;
    // A stopped reporter whose flush was still under way, kept until the drain.
    std::unique_ptr<RemoteEventReporter> _retiring;
    std::unique_ptr<DiagnosticsUploader> _uploader;
    ReportThrottle _linkThrottle;
    LifeToken _life;
};

} // namespace vostrel
