#pragma once

#include "shared/clock.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace vostrel {

// How the sends to one network printer have gone lately.
struct LanPrinterReach {
    bool ok = false;
    // When the current condition (reachable or not) began.
    QDateTime since;
    std::optional<QDateTime> lastOkAt;
    // The failure text of the last failed send.
    std::optional<QString> message;
    // Failed sends in a row, 0 after a success.
    int failures = 0;

    bool operator==(const LanPrinterReach&) const = default;
};

// Whether each network printer took its last send, by device key; fed by TCP sends only, read by
// the printer availability report.
class PrinterReachability {
public:
    explicit PrinterReachability(std::shared_ptr<Clock> clock = SystemClock::shared());

    void recordOk(const QString& deviceKey);
    void recordFailure(const QString& deviceKey, const QString& message);

    std::optional<LanPrinterReach> of(const QString& deviceKey) const;
    QHash<QString, LanPrinterReach> all() const { return _reach; }

private:
    std::shared_ptr<Clock> _clock;
    QHash<QString, LanPrinterReach> _reach;
};

} // namespace vostrel
