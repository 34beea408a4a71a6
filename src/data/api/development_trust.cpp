#include "data/api/development_trust.h"

#include "shared/agent_exception.h"
#include "shared/logger.h"

#include <QtCore/QFile>
#include <QtCore/QtGlobal>

namespace vostrel {

QList<QSslCertificate> developmentCaCertificates() {
    const QString path = qEnvironmentVariable(kDevelopmentCaFileVariable).trimmed();
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AgentException(QLatin1String(kDevelopmentCaFileVariable) + QStringLiteral(" names ") + path +
                             QStringLiteral(", which could not be read: ") + file.errorString());
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        throw AgentException(QLatin1String(kDevelopmentCaFileVariable) + QStringLiteral(" names ") + path +
                             QStringLiteral(", which holds no PEM certificate"));
    }
    static bool announced = false;
    if (!announced) {
        announced = true;
        logWarning(QStringLiteral("Development only: trusting the certificate authority in ") + path +
                   QStringLiteral(" (") + QLatin1String(kDevelopmentCaFileVariable) + u')');
    }
    return certificates;
}

} // namespace vostrel
