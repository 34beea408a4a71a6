#include "services/network/network_change_watcher.h"

#include "services/network/local_network_address.h"
#include "shared/logger.h"

#include <algorithm>

namespace vostrel {

namespace {

QString describe(const QStringList& addresses) {
    return addresses.isEmpty() ? QStringLiteral("no network") : addresses.join(QStringLiteral(", "));
}

} // namespace

NetworkChangeWatcher::NetworkChangeWatcher(ReadAddresses read, std::chrono::milliseconds interval,
                                           std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , _read(read ? std::move(read) : ReadAddresses(&localIpv4Addresses))
    , _interval(interval)
    , _clock(std::move(clock)) {
}

void NetworkChangeWatcher::start() {
    _schedule();
    check();
}

void NetworkChangeWatcher::stop() {
    _timer.reset();
}

void NetworkChangeWatcher::_schedule() {
    // The timer is owned here and stopped with the watcher, so its callback never outlives it.
    _timer = _clock->startTimer(_interval, [this] {
        _schedule();
        check();
    });
}

void NetworkChangeWatcher::check() {
    if (_checking) {
        return;
    }
    _checking = true;
    QStringList current;
    try {
        current = _read();
    } catch (const std::exception& error) {
        _checking = false;
        logWarning(QStringLiteral("Could not read the network addresses"), error);
        return;
    }
    _checking = false;
    std::sort(current.begin(), current.end());
    current.erase(std::unique(current.begin(), current.end()), current.end());
    if (!_last) {
        _last = current;
        return;
    }
    if (*_last == current) {
        return;
    }
    logInfo(QStringLiteral("Network changed (") + describe(*_last) + QStringLiteral(" -> ") +
            describe(current) + QStringLiteral(")"));
    _last = current;
    Q_EMIT networkChanged();
}

} // namespace vostrel
