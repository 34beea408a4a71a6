#include "services/lifecycle/app_auto_update_service.h"

#include "services/lifecycle/app_auto_update_store.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"
#include "shared/transport_errors.h"

#include <algorithm>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

QString messageOf(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

AppAutoUpdateService::AppAutoUpdateService(Parts parts)
    : _parts(std::move(parts)) {
    if (!_parts.clock) {
        _parts.clock = SystemClock::shared();
    }
}

std::chrono::seconds AppAutoUpdateService::downloadBackOff(int earlierFailures) {
    return kDownloadBackOffBase * (1 << std::min(std::max(earlierFailures, 0), 5));
}

QCoro::Task<> AppAutoUpdateService::onHeartbeat(std::optional<AppUpdatePlanDto> plan) {
    if (!plan) {
        _retryAt.reset();
        _loggedReason.reset();
        co_return;
    }
    if (_installing) {
        co_return;
    }
    const QDateTime now = _parts.clock->now();
    if (!plan->permitsInstallAt(now) || !_parts.canInstallInPlace) {
        co_return;
    }
    const int build = plan->release.build;
    if (build <= _parts.installedBuild()) {
        co_return;
    }
    // Marked before the first wait: a heartbeat that comes while the record is read must not start
    // a second install.
    _installing = true;
    const LifeToken::Watch alive = _life.watch();
    try {
        auto reading = _parts.store->read();
        const AppAutoUpdateAttempt attempt = (co_await reading).forBuild(build);
        if (!alive) {
            co_return;
        }
        if (attempt.installAttempts >= kMaxInstallAttempts) {
            // Logged once, even after a "waits" line: the reason changed.
            if (_loggedReason != QStringLiteral("gave up")) {
                _loggedReason = QStringLiteral("gave up");
                logWarning(QStringLiteral("Not installing build %1 again: %2 attempts already")
                               .arg(build)
                               .arg(kMaxInstallAttempts));
            }
        } else if (_retryAt && now < *_retryAt) {
            // Backing off after a failed download.
        } else if (const std::optional<QString> reason = _parts.guard.installBlockedReason()) {
            if (reason != _loggedReason) {
                _loggedReason = reason;
                logInfo(QStringLiteral("Build %1 waits: ").arg(build) + *reason);
            }
        } else {
            _loggedReason.reset();
            auto installing = _install(*plan);
            co_await installing;
        }
    } catch (const std::exception& error) {
        if (alive) {
            logWarning(QStringLiteral("The unattended update of build %1 stopped").arg(build), error);
        }
    }
    if (alive) {
        _installing = false;
    }
}

QCoro::Task<> AppAutoUpdateService::_install(AppUpdatePlanDto plan) {
    const LifeToken::Watch alive = _life.watch();
    // Held here: the hand-over goes on, and may end the process, even if this service goes first.
    const std::shared_ptr<AppInstallerService> installer = _parts.installer;
    const AppReleaseDto release = plan.release;
    const int build = release.build;
    logInfo(QStringLiteral("Downloading build %1 for an unattended install").arg(build));
    std::optional<QString> file;
    std::optional<QString> downloadError;
    try {
        auto downloading = installer->downloadAndVerify(release, _parts.baseUrl());
        file = co_await downloading;
    } catch (const std::exception& error) {
        downloadError = messageOf(error);
    }
    if (!alive) {
        co_return;
    }
    if (downloadError) {
        auto reading = _parts.store->read();
        AppAutoUpdateAttempt attempt = (co_await reading).forBuild(build);
        if (!alive) {
            co_return;
        }
        const int earlier = attempt.downloadFailures;
        _retryAt = _parts.clock->now().addSecs(downloadBackOff(earlier).count());
        attempt.downloadFailures = earlier + 1;
        attempt.lastError = downloadError;
        auto writing = _parts.store->write(attempt);
        co_await writing;
        logWarning(QStringLiteral("Download of build %1 failed (%2): ").arg(build).arg(earlier + 1) +
                   *downloadError);
        if (alive && earlier + 1 >= kMaxInstallAttempts) {
            _parts.report(AgentEventType::appUpdateFailed,
                          QStringLiteral("Could not download build %1: ").arg(build) + *downloadError,
                          Json{{"build", build}, {"download_failures", earlier + 1}});
        }
        co_return;
    }

    if (!plan.permitsInstallAt(_parts.clock->now())) {
        logInfo(
            QStringLiteral("Build %1 is downloaded, but the permission to install it ran out").arg(build));
        co_return;
    }
    if (const std::optional<QString> reason = _parts.guard.installBlockedReason()) {
        logInfo(QStringLiteral("Build %1 is downloaded and waits: ").arg(build) + *reason);
        co_return;
    }
    auto reading = _parts.store->read();
    AppAutoUpdateAttempt attempt = (co_await reading).forBuild(build);
    if (!alive) {
        co_return;
    }
    attempt.installAttempts += 1;
    attempt.startedAt = _parts.clock->now();
    auto writing = _parts.store->write(attempt);
    co_await writing;
    if (!alive) {
        co_return;
    }
    _parts.report(AgentEventType::appUpdateStarted,
                  QStringLiteral("Installing build %1 by itself").arg(build),
                  Json{{"build", build},
                       {"installed_build", _parts.installedBuild()},
                       {"attempt", attempt.installAttempts}});
    std::optional<QString> installError;
    try {
        auto installing = installer->install(*file, release, _parts.guard);
        co_await installing;
    } catch (const std::exception& error) {
        installError = messageOf(error);
    }
    if (!alive || !installError) {
        co_return;
    }
    logError(QStringLiteral("Installing build %1 failed: ").arg(build) + *installError);
    attempt.startedAt.reset();
    attempt.lastError = installError;
    auto storing = _parts.store->write(attempt);
    co_await storing;
    if (alive) {
        _parts.report(AgentEventType::appUpdateFailed,
                      QStringLiteral("Could not install build %1: ").arg(build) + *installError,
                      Json{{"build", build}, {"attempt", attempt.installAttempts}});
    }
}

QCoro::Task<> AppAutoUpdateService::reportOutcomeOnStart() {
    const LifeToken::Watch alive = _life.watch();
    auto reading = _parts.store->read();
    AppAutoUpdateAttempt attempt = co_await reading;
    if (!alive || !attempt.build || !attempt.startedAt) {
        co_return;
    }
    const int build = *attempt.build;
    const int installed = _parts.installedBuild();
    if (installed >= build) {
        logInfo(QStringLiteral("App update to build %1 finished; this app is build %2")
                    .arg(build)
                    .arg(installed));
        _parts.report(AgentEventType::appUpdateInstalled,
                      QStringLiteral("Installed build %1 by itself").arg(build),
                      Json{{"build", build}, {"attempts", attempt.installAttempts}});
        auto clearing = _parts.store->clear();
        co_await clearing;
        co_return;
    }
    if (attempt.startedAt->secsTo(_parts.clock->now()) < kOutcomeGrace.count()) {
        co_return;
    }
    logWarning(
        QStringLiteral("App update to build %1 did not take: still on build %2").arg(build).arg(installed));
    _parts.report(
        AgentEventType::appUpdateFailed,
        QStringLiteral("Build %1 was installed but the app came back on build %2").arg(build).arg(installed),
        Json{{"build", build}, {"installed_build", installed}, {"attempts", attempt.installAttempts}});
    attempt.startedAt.reset();
    attempt.lastError = QStringLiteral("The app came back on the old build");
    auto writing = _parts.store->write(attempt);
    co_await writing;
}

} // namespace vostrel
