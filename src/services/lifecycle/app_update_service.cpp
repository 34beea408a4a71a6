#include "services/lifecycle/app_update_service.h"

#include "shared/app_identity.h"

namespace vostrel {

int AppVersionInfo::buildAsInt() const {
    bool ok = false;
    const int value = buildNumber.toInt(&ok);
    return ok ? value : 0;
}

AppUpdateService::AppUpdateService(std::shared_ptr<PatchUpdater> patches)
    : _patches(std::move(patches)) {
}

AppVersionInfo AppUpdateService::readVersionInfo() const {
    AppVersionInfo info;
    info.versionName = QString::fromLatin1(kVersionName);
    info.buildNumber = QString::number(kBuildNumber);
    info.packageName = QString::fromLatin1(kOrganizationName) + u'.' + QString::fromLatin1(kApplicationName);
    if (_patches) {
        info.patchesSupported = true;
        info.currentPatch = _patches->currentPatch();
        info.nextPatch = _patches->nextPatch();
    }
    return info;
}

QCoro::Task<AppUpdateState> AppUpdateService::check() {
    if (!_patches) {
        co_return AppUpdateState::unsupported;
    }
    auto asking = _patches->status();
    switch (co_await asking) {
    case PatchUpdater::Status::upToDate:
        co_return AppUpdateState::upToDate;
    case PatchUpdater::Status::outdated:
        co_return AppUpdateState::available;
    case PatchUpdater::Status::restartRequired:
        co_return AppUpdateState::restartRequired;
    case PatchUpdater::Status::unavailable:
        break;
    }
    co_return AppUpdateState::unsupported;
}

QCoro::Task<AppUpdateState> AppUpdateService::download() {
    if (!_patches) {
        co_return AppUpdateState::unsupported;
    }
    try {
        auto fetching = _patches->fetchNext();
        co_await fetching;
    } catch (const PatchUpdater::NoUpdate&) {
        co_return AppUpdateState::upToDate;
    }
    co_return AppUpdateState::restartRequired;
}

} // namespace vostrel
