#include "services/cash/cash_machine_peer_check.h"

#include "shared/logger.h"

#include <QtNetwork/QHostInfo>

namespace vostrel {

CashMachinePeerCheck::CashMachinePeerCheck(QObject* parent)
    : QObject(parent) {
}

CashMachinePeerCheck::~CashMachinePeerCheck() {
    if (_lookup >= 0) {
        QHostInfo::abortHostLookup(_lookup);
    }
}

void CashMachinePeerCheck::setHost(const QString& host) {
    if (host == _host && (_resolved || _lookup >= 0)) {
        return;
    }
    _host = host;
    _addresses.clear();
    _resolved = false;
    if (_lookup >= 0) {
        QHostInfo::abortHostLookup(_lookup);
        _lookup = -1;
    }
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        _addresses = {literal};
        _resolved = true;
        Q_EMIT resolved();
        return;
    }
    if (!host.isEmpty()) {
        _resolve();
    }
}

void CashMachinePeerCheck::_resolve() {
    const QString asked = _host;
    _lookup = QHostInfo::lookupHost(asked, this, [this, asked](const QHostInfo& info) {
        if (asked != _host) {
            return;
        }
        _lookup = -1;
        if (info.error() != QHostInfo::NoError) {
            logWarning(QStringLiteral("Could not resolve the cash machine host ") + asked +
                           QStringLiteral(" — its events are not taken until it resolves"),
                       info.errorString());
            return;
        }
        _addresses = info.addresses();
        _resolved = true;
        Q_EMIT resolved();
    });
}

bool CashMachinePeerCheck::accepts(const QHostAddress& peer) const {
    return std::any_of(_addresses.cbegin(), _addresses.cend(), [&peer](const QHostAddress& address) {
        return address.isEqual(peer, QHostAddress::TolerantConversion);
    });
}

} // namespace vostrel
