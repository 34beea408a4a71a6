#pragma once

#include "shared/agent_exception.h"

namespace vostrel {

// The local server could not open its port. Carries the operating system's error code (98, 48 or
// 10048 when another program holds the port on Linux, macOS or Windows).
class LocalIngestBindException : public AgentException {
public:
    LocalIngestBindException(QString message, int osErrorCode);

    int osErrorCode() const noexcept { return _osErrorCode; }
    // Another program holds the port.
    bool isAddressInUse() const noexcept;

private:
    int _osErrorCode;
};

} // namespace vostrel
