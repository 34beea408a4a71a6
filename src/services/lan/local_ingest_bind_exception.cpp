/*
 * Keeps the operating system's error code from a failed bind, so callers can tell a port held by
 * another program apart from other failures.
 */
#include "services/lan/local_ingest_bind_exception.h"

namespace vostrel {

LocalIngestBindException::LocalIngestBindException(QString message, int osErrorCode)
    : AgentException(std::move(message))
    , _osErrorCode(osErrorCode) {
}

bool LocalIngestBindException::isAddressInUse() const noexcept {
    return _osErrorCode == 98 || _osErrorCode == 48 || _osErrorCode == 10048;
}

} // namespace vostrel
