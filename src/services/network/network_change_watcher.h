#pragma once

#include "shared/clock.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

// Notices when this PC's IPv4 addresses change (Wi-Fi roamed, cable plugged in, DHCP renewed),
// so the runtime can wake the loop and tell the backend at once instead of at the next cycle.
class NetworkChangeWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kCheckInterval{5};

    // Reads the current addresses; throws when they cannot be read.
    using ReadAddresses = std::function<QStringList()>;

    explicit NetworkChangeWatcher(ReadAddresses read = {},
                                  std::chrono::milliseconds interval = kCheckInterval,
                                  std::shared_ptr<Clock> clock = SystemClock::shared(),
                                  QObject* parent = nullptr);

    // Checks once now (remembering only) and then every interval.
    void start();
    void stop();
    // One check; exposed so a test need not wait for the timer.
    void check();

Q_SIGNALS:
    void networkChanged();

private:
    void _schedule();

    ReadAddresses _read;
    std::chrono::milliseconds _interval;
    std::shared_ptr<Clock> _clock;
    std::unique_ptr<ClockTimer> _timer;
    std::optional<QStringList> _last;
    bool _checking = false;
};

} // namespace vostrel
