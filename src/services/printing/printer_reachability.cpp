#include "services/printing/printer_reachability.h"

namespace vostrel {

PrinterReachability::PrinterReachability(std::shared_ptr<Clock> clock)
    : _clock(std::move(clock)) {
}

void PrinterReachability::recordOk(const QString& deviceKey) {
    const QDateTime now = _clock->now();
    const std::optional<LanPrinterReach> previous = of(deviceKey);
    LanPrinterReach reach;
    reach.ok = true;
    reach.since = previous && previous->ok ? previous->since : now;
    reach.lastOkAt = now;
    reach.failures = 0;
    _reach.insert(deviceKey, reach);
}

void PrinterReachability::recordFailure(const QString& deviceKey, const QString& message) {
    const QDateTime now = _clock->now();
    const std::optional<LanPrinterReach> previous = of(deviceKey);
    LanPrinterReach reach;
    reach.ok = false;
    reach.since = previous && !previous->ok ? previous->since : now;
    reach.lastOkAt = previous ? previous->lastOkAt : std::nullopt;
    reach.message = message;
    reach.failures = previous ? previous->failures + 1 : 1;
    _reach.insert(deviceKey, reach);
}

std::optional<LanPrinterReach> PrinterReachability::of(const QString& deviceKey) const {
    const auto found = _reach.constFind(deviceKey);
    if (found == _reach.cend()) {
        return std::nullopt;
    }
    return found.value();
}

} // namespace vostrel
