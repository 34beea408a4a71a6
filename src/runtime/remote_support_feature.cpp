#include "runtime/remote_support_feature.h"

#include "data/api/diagnostics_api.h"
#include "runtime/agent_runtime.h"
#include "services/diagnostics/diagnostics_uploader.h"
#include "services/diagnostics/remote_event_reporter.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"

namespace vostrel {

RemoteSupportFeature::RemoteSupportFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

RemoteSupportFeature::~RemoteSupportFeature() = default;

void RemoteSupportFeature::sync() {
    ApiClient* api = _runtime.apiClient();
    if (api == _api && (_reporter || !api)) {
        return;
    }
    stop();
    if (!api) {
        return;
    }
    _api = api;
    const QPointer<ApiClient> client = api;
    _reporter = std::make_unique<RemoteEventReporter>(
        [client](nlohmann::ordered_json event) -> QCoro::Task<> {
            if (!client) {
                throw NetworkException(QStringLiteral("postEvent: the backend client has ended"));
            }
            auto posting = DiagnosticsApi(*client).postEvent(std::move(event));
            co_await posting;
        },
        _runtime.parts().clock);
    const AgentRuntimeParts& parts = _runtime.parts();
    _uploader = std::make_unique<DiagnosticsUploader>(DiagnosticsUploader::Parts{
        .api = client,
        .buffer = parts.remoteLogBuffer,
        .exportLog = parts.exportDiagnosticLog,
        .clock = parts.clock,
        .flushInterval = parts.diagnosticsFlushInterval,
    });
}

void RemoteSupportFeature::stop() {
    if (_uploader) {
        _uploader->dispose();
    }
    _uploader.reset();
    if (_reporter && _reporter->isFlushing()) {
        _retiring = std::move(_reporter);
    }
    _reporter.reset();
    _api.clear();
}

QCoro::Task<> RemoteSupportFeature::drained() {
    if (!_retiring) {
        co_return;
    }
    const LifeToken::Watch alive = _life.watch();
    if (std::shared_ptr<Settlement> end = _retiring->flushEnd()) {
        auto waiting = waitSettled(std::move(end), kEventDrainLimit);
        co_await waiting;
    }
    if (alive) {
        _retiring.reset();
    }
}

void RemoteSupportFeature::report(AgentEventType type, const QString& message, nlohmann::ordered_json meta) {
    if (_reporter) {
        _reporter->report(type, message, std::move(meta));
    }
}

void RemoteSupportFeature::reportBluetoothLinkFailed(const QString& deviceKey, const QString& message,
                                                     nlohmann::ordered_json meta) {
    const std::optional<int> heldBack = _linkThrottle.admit(deviceKey, _runtime.parts().clock->now());
    if (!heldBack) {
        return;
    }
    if (*heldBack > 0) {
        if (!meta.is_object()) {
            meta = nlohmann::ordered_json::object();
        }
        meta["failures_since_last_report"] = *heldBack;
    }
    report(AgentEventType::bluetoothLinkFailed, message, std::move(meta));
}

void RemoteSupportFeature::applyHeartbeat(const HeartbeatResponseDto& answer) {
    if (_uploader) {
        _uploader->apply(answer);
    }
}

void RemoteSupportFeature::flushEvents() {
    if (_reporter) {
        detach(_reporter->flush());
    }
}

} // namespace vostrel
