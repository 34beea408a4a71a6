#pragma once

#include "data/api/dtos/agent_event_dto.h"
#include "data/api/dtos/app_release_dto.h"
#include "services/lifecycle/app_installer_service.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class AppAutoUpdateStore;

// Installs a published build by itself when the heartbeat's plan allows it and the counter is
// quiet, with a back-off between failed downloads and at most three installs of one build.
class AppAutoUpdateService {
public:
    static constexpr int kMaxInstallAttempts = 3;
    static constexpr std::chrono::seconds kDownloadBackOffBase{300};
    static constexpr std::chrono::seconds kOutcomeGrace{1200};

    using EventReporter = std::function<void(AgentEventType, const QString&, nlohmann::ordered_json)>;

    struct Parts {
        std::shared_ptr<AppInstallerService> installer;
        std::shared_ptr<AppAutoUpdateStore> store;
        UpdateExitGuard guard;
        std::function<QString()> baseUrl;
        std::function<int()> installedBuild;
        EventReporter report;
        std::shared_ptr<Clock> clock = SystemClock::shared();
        // Whether this PC can replace the agent by itself (a per-user bundle or the Windows setup).
        bool canInstallInPlace = true;
    };

    explicit AppAutoUpdateService(Parts parts);

    // After every successful heartbeat, with the plan it carried or none.
    QCoro::Task<> onHeartbeat(std::optional<AppUpdatePlanDto> plan);
    // Once at start: reports whether the last install took.
    QCoro::Task<> reportOutcomeOnStart();

    bool isInstalling() const { return _installing; }
    std::optional<QDateTime> retryAt() const { return _retryAt; }

    // 300 s doubled for each earlier failure, at most 5 times.
    static std::chrono::seconds downloadBackOff(int earlierFailures);

private:
    QCoro::Task<> _install(AppUpdatePlanDto plan);

    Parts _parts;
    bool _installing = false;
    std::optional<QDateTime> _retryAt;
    std::optional<QString> _loggedReason;
    LifeToken _life;
};

} // namespace vostrel
