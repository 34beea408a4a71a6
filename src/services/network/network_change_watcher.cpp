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
                                           QObject* parent)
    : QObject(parent)
    , _read(read ? std::move(read) : ReadAddresses(&localIpv4Addresses)) {
    _timer.setInterval(interval);
    connect(&_timer, &QTimer::timeout, this, &NetworkChangeWatcher::check);
}

void NetworkChangeWatcher::start() {
    _timer.start();
    check();
}

void NetworkChangeWatcher::stop() {
    _timer.stop();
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
