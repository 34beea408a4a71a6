/*
 * Returns the built-in base URLs as QString values.
 */
#include "config/default_urls.h"

namespace vostrel {

QString defaultPosBaseUrl() {
    return QString::fromLatin1(kDefaultPosBaseUrl);
}

QString stagingServerExampleUrl() {
    return QStringLiteral("https://staging-api.vostrel.id");
}

} // namespace vostrel
