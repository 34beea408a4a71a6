#pragma once

#include "shared/agent_exception.h"

namespace vostrel {

// A receipt payload that cannot be turned into printer bytes. The job fails with this message; logo
// and QR problems never raise it, they only leave the picture out.
class ReceiptBuildException : public AgentException {
public:
    explicit ReceiptBuildException(QString message);
};

} // namespace vostrel
