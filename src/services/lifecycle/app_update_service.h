#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

enum class AppUpdateState {
    unsupported,
    idle,
    checking,
    upToDate,
    available,
    downloading,
    restartRequired,
    failed
};

// What the installed program is.
struct AppVersionInfo {
    QString versionName;
    QString buildNumber;
    QString packageName;
    std::optional<int> currentPatch;
    std::optional<int> nextPatch;
    bool patchesSupported = false;

    QString releaseLabel() const { return versionName + u'+' + buildNumber; }
    QString patchLabel() const {
        return currentPatch ? QStringLiteral("Patch ") + QString::number(*currentPatch)
                            : QStringLiteral("No patch");
    }
    // The build number as an integer; 0 when it is not one.
    int buildAsInt() const;
};

// The code-patch updater of builds that take patches between releases. No build of this agent
// does yet: AppUpdateService answers "unsupported" without one.
class PatchUpdater {
public:
    enum class Status { upToDate, outdated, restartRequired, unavailable };

    // Its "no update" failure of fetch.
    class NoUpdate : public std::exception {};

    virtual ~PatchUpdater() = default;
    virtual std::optional<int> currentPatch() = 0;
    virtual std::optional<int> nextPatch() = 0;
    virtual QCoro::Task<Status> status() = 0;
    virtual QCoro::Task<> fetchNext() = 0;
};

class AppUpdateService {
public:
    explicit AppUpdateService(std::shared_ptr<PatchUpdater> patches = {});

    AppVersionInfo readVersionInfo() const;
    QCoro::Task<AppUpdateState> check();
    QCoro::Task<AppUpdateState> download();

private:
    std::shared_ptr<PatchUpdater> _patches;
};

} // namespace vostrel
