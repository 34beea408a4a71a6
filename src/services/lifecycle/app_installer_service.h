#pragma once

#include "data/api/app_release_api.h"
#include "data/api/dtos/app_release_dto.h"
#include "shared/clock.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

// What the installer asks of the agent runtime before it hands over to the helper: whether work is
// moving, and the stop, close and resume of an exit (the runtime's exit guard).
struct UpdateExitGuard {
    std::function<bool()> isBusy;
    std::function<std::optional<QString>()> installBlockedReason;
    std::function<QCoro::Task<bool>(std::chrono::milliseconds)> stopAndDrain;
    std::function<QCoro::Task<>()> closeForExit;
    std::function<void()> resume;
};

struct AppInstallerParts {
    std::shared_ptr<Clock> clock = SystemClock::shared();
    AgentPlatform platform = thisAgentPlatform();
    // Made private (this user only) before use; empty: the default for the platform.
    QString downloadDirectory;
    AppReleaseApiOptions apiOptions;
    // The application data folder, where a Linux bundle is unpacked (versions/<label>/) and the
    // current link switched.
    QString appRoot;
    // The running program and its id; empty or 0: this process's own.
    QString executablePath;
    qint64 processId = 0;
    QString systemctl = QStringLiteral("systemctl");
    std::chrono::milliseconds idleLimit = std::chrono::seconds(120);
    std::chrono::milliseconds idleCheck = std::chrono::seconds(1);
    std::chrono::milliseconds helperReadyLimit = std::chrono::seconds(20);
    std::chrono::milliseconds helperReadyCheck = std::chrono::milliseconds(100);
    std::chrono::milliseconds helperWaitForExit = std::chrono::milliseconds(120000);
    // Starts a program detached from this one; default QProcess::startDetached.
    std::function<bool(const QString&, const QStringList&)> startDetached;
    // Ends the process once the helper has taken over; default QCoreApplication::exit.
    std::function<void(int)> exitProcess;
};

// Fetches, checks and hands over a published build of the agent.
class AppInstallerService {
public:
    using ProgressReceiver = AppReleaseApi::ProgressReceiver;

    static constexpr char kDirectoryName[] = "vostrel-agent-updates";
    static constexpr char kHelperLogName[] = "update.log";
    static constexpr char kReadyMarkerName[] = "helper-ready.txt";
    static constexpr char kSetupLogName[] = "setup.log";

    explicit AppInstallerService(AppInstallerParts parts = {});

    QString downloadDirectory() const { return _parts.downloadDirectory; }
    // The download's file name: "agent-" + label + ".exe" on Windows, ".tar.gz" elsewhere.
    QString packageFileName(const AppReleaseDto& release) const;

    QCoro::Task<std::optional<AppReleaseDto>> newerRelease(QString baseUrl, int installedBuild);
    // The verified download.
    QCoro::Task<QString> downloadAndVerify(AppReleaseDto release, QString baseUrl,
                                           ProgressReceiver onProgress = {});
    // Hands over to the helper and ends the process; returns only by throwing.
    QCoro::Task<> install(QString packagePath, AppReleaseDto release, UpdateExitGuard guard,
                          std::function<void()> onWaitingForPrinter = {});

    // The PowerShell arguments that run the Windows helper script hidden.
    static QStringList helperArguments(const QString& scriptPath);
    // What the logon start and the watchdog should run: for a program inside a bundle
    // (appRoot/versions/<label>/...) the same program through the current link, so that they
    // follow every switch; any other program as it is.
    static QString launchPath(const QString& executablePath, const QString& appRoot);

private:
    void _checkRelease(const AppReleaseDto& release) const;
    QString _privateDirectory() const;
    QString _writeHelper(const QString& packagePath, const AppReleaseDto& release) const;
    QCoro::Task<> _startHelperAndWait(const QString& scriptPath);

    AppInstallerParts _parts;
};

// SHA-256 of a file as lowercase hexadecimal, on a worker thread; none when it cannot be read.
QCoro::Task<std::optional<QString>> sha256OfFile(QString path);

} // namespace vostrel
