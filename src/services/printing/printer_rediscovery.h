#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vostrel {

// Finds a network printer again by the mDNS host name it announces, after its address changed
// (a router handing out a new lease): the job processor's self-heal asks this before giving up.
class PrinterRediscovery {
public:
    virtual ~PrinterRediscovery() = default;

    // The IPv4 address the printer answers on now; none when no printer goes by that name.
    virtual QCoro::Task<std::optional<QString>> rediscoverByHostname(QString hostname) = 0;
    // False when nothing here scans: a printer that is not found was then never looked for.
    virtual bool scans() const { return true; }
};

} // namespace vostrel
