#include "shared/agent_exceptions.h"

namespace vostrel {

AuthRevokedException::AuthRevokedException()
    : AgentException(QStringLiteral("Agent credentials revoked or invalid")) {
}

NetworkException::NetworkException(QString message, std::optional<int> statusCode)
    : AgentException(std::move(message))
    , _statusCode(statusCode) {
}

PinRejectedException::PinRejectedException(QString message, std::optional<int> statusCode)
    : AgentException(std::move(message))
    , _statusCode(statusCode) {
}

PrintOutcomeUncertainException::PrintOutcomeUncertainException(QString message, PendingSend pendingSend)
    : PrinterException(std::move(message))
    , _pendingSend(std::move(pendingSend)) {
}

} // namespace vostrel
