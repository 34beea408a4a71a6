#include "runtime/heartbeat_feature.h"

#include "data/api/dtos/heartbeat_response_dto.h"
#include "data/api/heartbeat_api.h"
#include "runtime/agent_runtime.h"
#include "runtime/app_update_feature.h"
#include "runtime/backend_jobs_feature.h"
#include "runtime/print_routing_feature.h"
#include "runtime/remote_support_feature.h"
#include "services/heartbeat/heartbeat_request_dto.h"
#include "services/heartbeat/heartbeat_scheduler.h"
#include "services/printing/bluetooth_link_states.h"
#include "services/printing/print_config_store.h"
#include "services/printing/printer_availability.h"
#include "state/agent_state.h"

namespace vostrel {

HeartbeatFeature::HeartbeatFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

HeartbeatFeature::~HeartbeatFeature() = default;

void HeartbeatFeature::sync() {
    if (!_runtime.apiClient()) {
        stop();
        return;
    }
    if (!_scheduler) {
        _scheduler = std::make_unique<HeartbeatScheduler>(
            [this] { return send(); }, _runtime.parts().heartbeatPeriod, _runtime.parts().clock);
        _scheduler->start();
    }
}

void HeartbeatFeature::stop() {
    _scheduler.reset();
}

bool HeartbeatFeature::isRunning() const {
    return _scheduler && _scheduler->isRunning();
}

void HeartbeatFeature::sendNow() {
    if (_scheduler) {
        _scheduler->sendNow();
    }
}

QCoro::Task<> HeartbeatFeature::send() {
    QPointer<ApiClient> api = _runtime.apiClient();
    if (!api) {
        co_return;
    }
    const LifeToken::Watch alive = _life.watch();
    AgentState& state = _runtime.state();
    PrintConfigStore& routing = _runtime.routing();
    const std::optional<std::chrono::milliseconds> blockedFor =
        _runtime.feature<BackendJobsFeature>()->blockedFor();
    QList<BluetoothLinkReportDto> links;
    std::optional<QList<PrinterAvailability>> availability;
    if (const auto& config = state.config()) {
        const QHash<QString, BluetoothLinkReading> linkStates =
            _runtime.parts().printerClient.bluetoothLinks()->readings();
        links = bluetoothLinkReports(*config, linkStates);
        const auto reachability = _runtime.parts().printerClient.reachability();
        availability = buildPrinterAvailability(
            linkStates, *config, reachability ? reachability->all() : QHash<QString, LanPrinterReach>(),
            routing.config());
    }
    std::optional<qint64> versionSeen;
    if (routing.config()) {
        versionSeen = routing.config()->version;
    }
    const nlohmann::ordered_json body = heartbeatRequestBody(blockedFor, state.appPatch(), state.appBuild(),
                                                             links, versionSeen, availability);
    auto sending = HeartbeatApi(*api).heartbeat(body);
    const nlohmann::ordered_json answerJson = co_await sending;
    if (!alive || !api || _runtime.apiClient() != api) {
        co_return;
    }
    const HeartbeatResponseDto answer = HeartbeatResponseDto::fromJson(answerJson);
    _runtime.feature<RemoteSupportFeature>()->applyHeartbeat(answer);
    _runtime.feature<AppUpdateFeature>()->applyHeartbeat(answer);
    routing.noteServerVersion(answer.printConfigVersion);
    const std::optional<qint64> serverVersion = routing.serverVersion();
    if (serverVersion && (!routing.config() || routing.config()->version < *serverVersion)) {
        auto reloading = _runtime.feature<PrintRoutingFeature>()->reloadThrough(api);
        co_await reloading;
    }
}

} // namespace vostrel
