#include "shared/agent_exception.h"

namespace vostrel {

AgentException::AgentException(QString message)
    : _message(std::move(message))
    , _what(_message.toStdString()) {
}

} // namespace vostrel
