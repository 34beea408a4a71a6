#include "support/test_env.h"

#include "shared/app_identity.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

namespace vostrel::test {

void initTestEnvironment() {
    QStandardPaths::setTestModeEnabled(true);
    applyApplicationIdentity();
}

std::unique_ptr<QSettings> temporarySettings(const QTemporaryDir& dir) {
    return std::make_unique<QSettings>(QDir(dir.path()).filePath(QStringLiteral("settings.ini")),
                                       QSettings::IniFormat);
}

} // namespace vostrel::test
