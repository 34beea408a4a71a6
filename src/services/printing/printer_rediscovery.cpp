#include "services/printing/printer_rediscovery.h"

namespace vostrel {

QCoro::Task<std::optional<QString>> NoPrinterRediscovery::rediscoverByHostname(QString) {
    co_return std::nullopt;
}

} // namespace vostrel
