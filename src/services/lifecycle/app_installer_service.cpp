#include "services/lifecycle/app_installer_service.h"

#include "platform/instance_lock_file.h"
#include "platform/private_directory.h"
#include "services/lifecycle/linux_keep_alive_files.h"
#include "services/lifecycle/linux_update_script.h"
#include "services/lifecycle/windows_update_script.h"
#include "shared/agent_exceptions.h"
#include "shared/app_identity.h"
#include "shared/logger.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace vostrel {

namespace {

const QString kOtherDevice =
    QStringLiteral("The server offered an app version for another device type. Nothing was installed.");

std::optional<QString> hashFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The calls end inside the signals of their replies: the client, which owns the replies, is
// closed at once but deleted only once control is back in the event loop.
std::shared_ptr<AppReleaseApi> releaseApi(const QString& baseUrl, const AppReleaseApiOptions& options) {
    return {new AppReleaseApi(baseUrl, options), [](AppReleaseApi* api) {
                api->close();
                api->deleteLater();
            }};
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(permissions) &&
           file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

QCoro::Task<std::optional<QString>> sha256OfFile(QString path) {
    QFuture<std::optional<QString>> hashing = QtConcurrent::run(hashFile, path);
    co_return co_await hashing;
}

AppInstallerService::AppInstallerService(AppInstallerParts parts)
    : _parts(std::move(parts)) {
    if (!_parts.clock) {
        _parts.clock = SystemClock::shared();
    }
    if (_parts.appRoot.isEmpty()) {
        _parts.appRoot = applicationSupportDirectory();
    }
    if (_parts.downloadDirectory.isEmpty()) {
        // The system's temporary folder is shared between the users of a Linux PC; the per-user
        // data folder is not. On Windows the per-user temporary folder is private already.
        _parts.downloadDirectory = _parts.platform == AgentPlatform::windows
                                       ? QDir::temp().filePath(QString::fromLatin1(kDirectoryName))
                                       : QDir(_parts.appRoot).filePath(QString::fromLatin1(kDirectoryName));
    }
    if (_parts.executablePath.isEmpty()) {
        _parts.executablePath = QCoreApplication::applicationFilePath();
    }
    if (_parts.processId <= 0) {
        _parts.processId = platform::currentProcessId();
    }
    if (!_parts.startDetached) {
        _parts.startDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (!_parts.exitProcess) {
        _parts.exitProcess = [](int code) {
            QCoreApplication::exit(code);
        };
    }
}

QString AppInstallerService::packageFileName(const AppReleaseDto& release) const {
    return QStringLiteral("agent-") + release.label() +
           (_parts.platform == AgentPlatform::windows ? QStringLiteral(".exe") : QStringLiteral(".tar.gz"));
}

QStringList AppInstallerService::helperArguments(const QString& scriptPath) {
    return {QStringLiteral("-NoProfile"),
            QStringLiteral("-NonInteractive"),
            QStringLiteral("-ExecutionPolicy"),
            QStringLiteral("Bypass"),
            QStringLiteral("-WindowStyle"),
            QStringLiteral("Hidden"),
            QStringLiteral("-File"),
            scriptPath};
}

QString AppInstallerService::launchPath(const QString& executablePath, const QString& appRoot) {
    const QString versions = QDir(appRoot).absoluteFilePath(QStringLiteral("versions"));
    const QString relative = QDir(versions).relativeFilePath(QFileInfo(executablePath).absoluteFilePath());
    const qsizetype slash = relative.indexOf(u'/');
    if (appRoot.isEmpty() || relative.startsWith(QStringLiteral("..")) || slash <= 0) {
        return executablePath;
    }
    return QDir(appRoot).filePath(QStringLiteral("current/") + relative.mid(slash + 1));
}

void AppInstallerService::_checkRelease(const AppReleaseDto& release) const {
    if (release.platform != _parts.platform || !release.isUsable() || !isSafeReleaseLabel(release.label())) {
        throw AppUpdateException(kOtherDevice);
    }
}

QString AppInstallerService::_privateDirectory() const {
    std::string why;
    const QString directory = _parts.downloadDirectory;
    if (!platform::ensurePrivateDirectory(directory.toStdString(), &why)) {
        throw AppUpdateException(QStringLiteral("The update folder ") + directory +
                                 QStringLiteral(" cannot be used: ") + QString::fromStdString(why) +
                                 QStringLiteral(". Nothing was installed."));
    }
    return directory;
}

QCoro::Task<std::optional<AppReleaseDto>> AppInstallerService::newerRelease(QString baseUrl,
                                                                            int installedBuild) {
    const std::shared_ptr<AppReleaseApi> api = releaseApi(baseUrl, _parts.apiOptions);
    auto asking = api->latest(wireString(_parts.platform));
    const std::optional<AppReleaseDto> release = co_await asking;
    if (!release || release->platform != _parts.platform || release->build <= installedBuild) {
        co_return std::nullopt;
    }
    co_return release;
}

QCoro::Task<QString> AppInstallerService::downloadAndVerify(AppReleaseDto release, QString baseUrl,
                                                            ProgressReceiver onProgress) {
    _checkRelease(release);
    const QDir directory(_privateDirectory());
    const QString suffix =
        _parts.platform == AgentPlatform::windows ? QStringLiteral(".exe") : QStringLiteral(".tar.gz");
    for (const QFileInfo& old : directory.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (old.fileName().toLower().endsWith(suffix)) {
            QFile::remove(old.absoluteFilePath());
        }
    }
    const QString target = directory.filePath(packageFileName(release));
    auto file = std::make_shared<QFile>(target);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw AppUpdateException(QStringLiteral("Could not save the update: ") + file->errorString());
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    // The declared size bounds the download; without one a fixed bound does.
    const qint64 cap = release.sizeBytes.value_or(AppReleaseApi::kDefaultSizeCap);
    const std::shared_ptr<AppReleaseApi> api = releaseApi(baseUrl, _parts.apiOptions);
    try {
        auto downloading = api->download(
            release.downloadUrl,
            [file, hash](const QByteArray& chunk) {
                if (file->write(chunk) != chunk.size()) {
                    throw AppUpdateException(QStringLiteral("Could not save the update: ") +
                                             file->errorString());
                }
                hash->addData(chunk);
            },
            std::move(onProgress), cap);
        co_await downloading;
    } catch (...) {
        api->close();
        file->close();
        QFile::remove(target);
        throw;
    }
    api->close();
    const bool flushed = file->flush();
    file->close();
    if (!flushed) {
        QFile::remove(target);
        throw AppUpdateException(QStringLiteral("Could not save the update."));
    }
    if (QString::fromLatin1(hash->result().toHex()) != release.sha256) {
        QFile::remove(target);
        throw AppUpdateException(
            QStringLiteral("The downloaded file does not match what the server published. "
                           "Nothing was installed. Try again on a stable connection."));
    }
    co_return target;
}

QString AppInstallerService::_writeHelper(const QString& packagePath, const AppReleaseDto& release) const {
    const QDir directory(QFileInfo(packagePath).absolutePath());
    UpdateHelperInputs inputs;
    inputs.appPath = _parts.executablePath;
    inputs.logPath = directory.filePath(QString::fromLatin1(kHelperLogName));
    inputs.readyMarkerPath = directory.filePath(QString::fromLatin1(kReadyMarkerName));
    inputs.packagePath = QFileInfo(packagePath).absoluteFilePath();
    inputs.sha256 = release.sha256;
    inputs.waitForPid = _parts.processId;
    inputs.waitForExit = _parts.helperWaitForExit;
    QFile::remove(inputs.readyMarkerPath);
    QString scriptPath;
    QByteArray bytes;
    if (_parts.platform == AgentPlatform::windows) {
        scriptPath = directory.filePath(QStringLiteral("install-update.ps1"));
        bytes = QByteArray("\xEF\xBB\xBF") +
                WindowsUpdateScript::build(inputs, directory.filePath(QString::fromLatin1(kSetupLogName)))
                    .toUtf8();
    } else {
        scriptPath = directory.filePath(QStringLiteral("install-update.sh"));
        LinuxUpdateScript::Bundle bundle;
        bundle.appRoot = _parts.appRoot;
        bundle.label = release.label();
        bundle.program = QFileInfo(_parts.executablePath).fileName();
        bundle.systemctl = _parts.systemctl;
        bundle.timerName = QString::fromLatin1(linux_keep_alive::kTimerName);
        bytes = LinuxUpdateScript::build(inputs, bundle).toUtf8();
    }
    if (!writeFile(scriptPath, bytes,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        throw AppUpdateException(
            QStringLiteral("Could not write the installer helper. Nothing was installed."));
    }
    return scriptPath;
}

QCoro::Task<> AppInstallerService::_startHelperAndWait(const QString& scriptPath) {
    bool started = false;
    if (_parts.platform == AgentPlatform::windows) {
        started = _parts.startDetached(QStringLiteral("powershell.exe"), helperArguments(scriptPath));
    } else {
        // A session of its own: the helper outlives the agent and whatever group it was started in.
        started = _parts.startDetached(QStringLiteral("setsid"),
                                       {QStringLiteral("-f"), QStringLiteral("/bin/sh"), scriptPath});
    }
    if (!started) {
        throw AppUpdateException(QStringLiteral("The installer helper did not start. Nothing was installed, "
                                                "and the app keeps running."));
    }
    const QString marker =
        QDir(QFileInfo(scriptPath).absolutePath()).filePath(QString::fromLatin1(kReadyMarkerName));
    const std::shared_ptr<Clock> clock = _parts.clock;
    const QDateTime until = clock->now().addMSecs(_parts.helperReadyLimit.count());
    while (!QFile::exists(marker)) {
        if (clock->now() >= until) {
            throw AppUpdateException(
                QStringLiteral("The installer helper did not start. Nothing was installed, "
                               "and the app keeps running."));
        }
        auto waiting = clock->sleep(_parts.helperReadyCheck);
        co_await waiting;
    }
}

QCoro::Task<> AppInstallerService::install(QString packagePath, AppReleaseDto release, UpdateExitGuard guard,
                                           std::function<void()> onWaitingForPrinter) {
    _checkRelease(release);
    if (!QFile::exists(packagePath)) {
        throw AppUpdateException(
            QStringLiteral("The downloaded setup file is gone. Download the update again."));
    }
    const std::shared_ptr<Clock> clock = _parts.clock;
    if (guard.isBusy()) {
        if (onWaitingForPrinter) {
            onWaitingForPrinter();
        }
        const QDateTime until = clock->now().addMSecs(_parts.idleLimit.count());
        while (guard.isBusy()) {
            if (clock->now() >= until) {
                throw AppUpdateException(QStringLiteral("A receipt is still printing. Nothing was installed. "
                                                        "Try again when the printer is free."));
            }
            auto waiting = clock->sleep(_parts.idleCheck);
            co_await waiting;
        }
    }
    auto hashing = sha256OfFile(packagePath);
    const std::optional<QString> hash = co_await hashing;
    if (hash != release.sha256) {
        QFile::remove(packagePath);
        throw AppUpdateException(QStringLiteral("The setup file changed after it was downloaded. Nothing was "
                                                "installed. Download the update again."));
    }
    const QString scriptPath = _writeHelper(packagePath, release);
    auto draining = guard.stopAndDrain(_parts.idleLimit);
    if (!co_await draining) {
        guard.resume();
        throw AppUpdateException(QStringLiteral("A receipt or a cash payment is still running. Nothing was "
                                                "installed. Try again when the counter is quiet."));
    }
    try {
        auto starting = _startHelperAndWait(scriptPath);
        co_await starting;
    } catch (const AppUpdateException&) {
        guard.resume();
        throw;
    } catch (const std::exception& error) {
        guard.resume();
        throw AppUpdateException(QStringLiteral("Could not start the installer helper: ") +
                                 QString::fromUtf8(error.what()));
    }
    logInfo(QStringLiteral("Closing the app to install ") + release.label());
    try {
        auto closing = guard.closeForExit();
        co_await closing;
    } catch (const std::exception& error) {
        logError(QStringLiteral("Closing the databases for the update failed; exiting anyway"), error);
    }
    _parts.exitProcess(0);
}

} // namespace vostrel
