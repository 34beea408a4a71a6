#pragma once

#include "models/discovered_printer.h"
#include "services/printing/printer_rediscovery.h"

#include <QtCore/QList>

#include <chrono>

namespace vostrel {

// Finds network receipt printers by what they announce over multicast DNS, for the scan picker,
// and finds one printer again by its mDNS host name, for the job processor's self-heal.
class PrinterDiscoveryService final : public PrinterRediscovery {
public:
    static constexpr std::chrono::milliseconds kLookupTimeout{5000};

    // How long a scan listens and how long a host-name lookup may take, in all: a claimed job
    // waits through a lookup, so neither grows with the number of printers that answer.
    explicit PrinterDiscoveryService(std::chrono::milliseconds lookupTimeout = kLookupTimeout);

    // Every printer found within the listening time, one per address and port, in the order first
    // found. Never fails: problems are logged and what was found is returned.
    QCoro::Task<QList<DiscoveredPrinter>> discover();
    QCoro::Task<QList<DiscoveredPrinter>> discover(std::chrono::milliseconds listenTime);

    // The first printer whose host name or bare instance label is hostname (any letter case,
    // surrounding blanks and a ".local" ignored). Ends as soon as it is found.
    QCoro::Task<std::optional<DiscoveredPrinter>> findByHostname(QString hostname);
    QCoro::Task<std::optional<QString>> rediscoverByHostname(QString hostname) override;

private:
    std::chrono::milliseconds _lookupTimeout;
};

// Whether a discovered printer goes by this name.
bool discoveredPrinterMatches(const DiscoveredPrinter& printer, const QString& hostname);

} // namespace vostrel
