#pragma once

#include "shared/agent_exception.h"

namespace vostrel {

// A stored or received settings value that does not have the shape its record needs. It is caught
// where the value is read and turned into a warning and a fallback, so its message names the
// problem for the diagnostic log rather than for staff at the counter.
class ConfigDecodeException : public AgentException {
public:
    using AgentException::AgentException;
};

} // namespace vostrel
