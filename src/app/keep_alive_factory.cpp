#include "app/keep_alive_factory.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "platform/startup_registry.h"
#include "runtime/agent_runtime.h"
#include "services/lifecycle/app_installer_service.h"
#include "services/lifecycle/linux_keep_alive.h"
#include "services/lifecycle/windows_keep_alive.h"
#include "shared/app_identity.h"
#include "shared/detach.h"
#include "shared/logger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>

namespace vostrel {

namespace {

std::optional<QString> supportDirectory() {
    const QString directory = applicationSupportDirectory();
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        return std::nullopt;
    }
    return directory;
}

QCoro::Task<> applyStoredSetting(std::shared_ptr<KeepAlive> keepAlive,
                                 std::shared_ptr<ConfigStorage> storage) {
    try {
        auto reading = storage->load(settings::windowsKeepRunning);
        const bool on = co_await reading;
        auto applying = keepAlive->apply(on);
        co_await applying;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Could not set up keep running on this PC"), error);
    }
}

// A coroutine of its own, never a lambda's: its parameters live in its frame, whatever becomes of
// the function object that started it.
QCoro::Task<bool> drainForExit(QPointer<AgentRuntime> runtime) {
    if (!runtime) {
        co_return true;
    }
    auto draining = runtime->stopAndDrain(std::chrono::seconds(30));
    const bool drained = co_await draining;
    if (drained && runtime) {
        auto closing = runtime->closeForExit();
        co_await closing;
    }
    co_return drained;
}

} // namespace

std::shared_ptr<KeepAlive> createKeepAlive() {
    const QString executable = QCoreApplication::applicationFilePath();
    if (keepAliveUsesWindowsScheduler()) {
        return std::make_shared<WindowsKeepAlive>(WindowsKeepAlive::Parts{
            defaultProcessRunner(), std::shared_ptr<StartupRegistry>(createStartupRegistry()),
            supportDirectory, executable});
    }
    // A per-user bundle is started through its current link, which every update switches.
    return std::make_shared<LinuxKeepAlive>(
        LinuxKeepAlive::Parts{defaultProcessRunner(), LinuxKeepAlive::defaultConfigHome(), supportDirectory,
                              AppInstallerService::launchPath(executable, applicationSupportDirectory())});
}

void startKeepRunningSetUp(std::shared_ptr<KeepAlive> keepAlive, std::shared_ptr<ConfigStorage> storage) {
    if (keepAlive && storage) {
        detach(applyStoredSetting(std::move(keepAlive), std::move(storage)));
    }
}

KeepRunningExitGuard keepRunningExitGuard(AgentRuntime& runtime) {
    const QPointer<AgentRuntime> held(&runtime);
    return {[held]() -> std::optional<QString> {
                if (held && held->isBusy()) {
                    return QStringLiteral("a receipt or a cash payment is still running");
                }
                return std::nullopt;
            },
            [held] { return drainForExit(held); },
            [held] {
                if (held) {
                    held->resumeAfterCancelledExit();
                }
            }};
}

} // namespace vostrel
