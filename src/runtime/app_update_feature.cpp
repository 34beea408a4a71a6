#include "runtime/app_update_feature.h"

#include "data/api/dtos/heartbeat_response_dto.h"
#include "runtime/agent_runtime.h"
#include "services/lifecycle/app_auto_update_service.h"
#include "services/lifecycle/app_auto_update_store.h"
#include "services/lifecycle/app_installer_service.h"
#include "shared/app_identity.h"
#include "shared/detach.h"
#include "state/agent_state.h"

#include <QtCore/QPointer>

namespace vostrel {

AppUpdateFeature::AppUpdateFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
    const AgentRuntimeParts& parts = runtime.parts();
    std::shared_ptr<AppInstallerService> installer = parts.appInstaller;
    if (!installer) {
        AppInstallerParts installerParts;
        installerParts.clock = parts.clock;
        installerParts.apiOptions.extraCaCertificates = parts.apiOptions.extraCaCertificates;
        installer = std::make_shared<AppInstallerService>(std::move(installerParts));
    }
    const QPointer<AgentRuntime> held(&runtime);
    UpdateExitGuard guard{
        .isBusy = [held] { return held && held->isBusy(); },
        .installBlockedReason = [held]() -> std::optional<QString> {
            if (!held) {
                return QStringLiteral("the agent is closing");
            }
            return held->unattendedInstallBlockedReason();
        },
        .stopAndDrain = [held](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
            if (!held) {
                co_return false;
            }
            auto draining = held->stopAndDrain(limit);
            co_return co_await draining;
        },
        .closeForExit = [held]() -> QCoro::Task<> {
            if (held) {
                auto closing = held->closeForExit();
                co_await closing;
            }
        },
        .resume =
            [held] {
                if (held) {
                    held->resumeAfterCancelledExit();
                }
            },
    };
    const int installedBuild = parts.installedBuild > 0 ? parts.installedBuild : kBuildNumber;
    _service = std::make_unique<AppAutoUpdateService>(AppAutoUpdateService::Parts{
        .installer = std::move(installer),
        .store = std::make_shared<AppAutoUpdateStore>(runtime.state().sharedStorage()),
        .guard = std::move(guard),
        .baseUrl = [held]() -> QString {
            if (!held) {
                return {};
            }
            const auto& config = held->state().config();
            return config && !config->serverUrl().isEmpty() ? config->serverUrl()
                                                            : held->state().posBaseUrl();
        },
        .installedBuild = [installedBuild] { return installedBuild; },
        .report =
            [held](AgentEventType type, const QString& message, nlohmann::ordered_json meta) {
                if (held) {
                    held->reportEvent(type, message, meta);
                }
            },
        .clock = parts.clock,
        .canInstallInPlace = parts.appUpdatesInPlace,
    });
}

AppUpdateFeature::~AppUpdateFeature() = default;

void AppUpdateFeature::sync() {
    // Reported once the remote events have a backend to go to: the outcome is for support.
    if (!_outcomeReported && _runtime.apiClient()) {
        _outcomeReported = true;
        detach(_service->reportOutcomeOnStart());
    }
}

void AppUpdateFeature::applyHeartbeat(const HeartbeatResponseDto& answer) {
    std::optional<AppUpdatePlanDto> plan;
    if (answer.appUpdate) {
        plan = AppUpdatePlanDto::fromJson(*answer.appUpdate);
    }
    detach(_service->onHeartbeat(std::move(plan)));
}

} // namespace vostrel
