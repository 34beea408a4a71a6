#include "config/default_urls.h"

namespace vostrel {

QString defaultPosBaseUrl() {
    return QStringLiteral("https://pos.vostrel.id");
}

QString stagingServerExampleUrl() {
    return QStringLiteral("https://staging-api.vostrel.id");
}

} // namespace vostrel
