#include "shared/app_identity.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>

namespace vostrel {

void applyApplicationIdentity() {
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionName) + u'+' +
                                            QString::number(kBuildNumber));
}

QString applicationSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace vostrel
