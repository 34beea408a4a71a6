#include "app/client_options.h"

#include "data/api/development_trust.h"
#include "shared/logger.h"

namespace vostrel {

ApiClientOptions agentClientOptions() {
    ApiClientOptions options;
    try {
        options.extraCaCertificates = developmentCaCertificates();
    } catch (const std::exception& error) {
        logError(QStringLiteral("The development certificate authority could not be read"), error);
    }
    return options;
}

} // namespace vostrel
