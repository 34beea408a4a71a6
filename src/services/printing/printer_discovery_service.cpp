#include "services/printing/printer_discovery_service.h"

#include "services/printing/mdns_printer_browse.h"
#include "shared/logger.h"

#include <qcoro/qcorosignal.h>

#include <memory>

namespace vostrel {

namespace {

QString bareName(const QString& hostname) {
    QString name = hostname.trimmed().toLower();
    while (name.endsWith(u'.')) {
        name.chop(1);
    }
    if (name.endsWith(QLatin1String(".local"))) {
        name.chop(6);
    }
    return name;
}

} // namespace

bool discoveredPrinterMatches(const DiscoveredPrinter& printer, const QString& hostname) {
    const QString wanted = bareName(hostname);
    return !wanted.isEmpty() &&
           (printer.target.toLower() == wanted || printer.serviceName.toLower() == wanted);
}

PrinterDiscoveryService::PrinterDiscoveryService(std::chrono::milliseconds lookupTimeout)
    : _lookupTimeout(lookupTimeout) {
}

QCoro::Task<QList<DiscoveredPrinter>> PrinterDiscoveryService::discover() {
    auto scan = discover(_lookupTimeout);
    co_return co_await scan;
}

QCoro::Task<QList<DiscoveredPrinter>>
PrinterDiscoveryService::discover(std::chrono::milliseconds listenTime) {
    auto browse = std::make_unique<MdnsPrinterBrowse>();
    if (auto error = browse->start(listenTime)) {
        logWarning(QStringLiteral("mDNS discovery failed"), *error);
        co_return {};
    }
    auto ended = qCoro(browse.get(), &MdnsPrinterBrowse::finished);
    co_await ended;
    co_return browse->printers();
}

QCoro::Task<std::optional<DiscoveredPrinter>> PrinterDiscoveryService::findByHostname(QString hostname) {
    const QString wanted = bareName(hostname);
    if (wanted.isEmpty()) {
        co_return std::nullopt;
    }
    // Before the browse, so that it outlives every handler that writes it.
    std::optional<DiscoveredPrinter> found;
    auto browse = std::make_unique<MdnsPrinterBrowse>();
    MdnsPrinterBrowse* watched = browse.get();
    QObject::connect(watched, &MdnsPrinterBrowse::printerFound, watched,
                     [&found, watched, hostname](const DiscoveredPrinter& printer) {
                         if (!found && discoveredPrinterMatches(printer, hostname)) {
                             found = printer;
                             watched->finishNow();
                         }
                     });
    // A printer that answers for its host name but announces no printer service is found too.
    QObject::connect(watched, &MdnsPrinterBrowse::hostAddressFound, watched,
                     [&found, watched, wanted](const QString& address) {
                         if (!found) {
                             found = DiscoveredPrinter{address, 9100, wanted, QString()};
                             watched->finishNow();
                         }
                     });
    browse->alsoAskForHost(wanted);
    if (auto error = browse->start(_lookupTimeout)) {
        logWarning(QStringLiteral("mDNS discovery failed"), *error);
        co_return std::nullopt;
    }
    auto ended = qCoro(watched, &MdnsPrinterBrowse::finished);
    co_await ended;
    co_return found;
}

QCoro::Task<std::optional<QString>> PrinterDiscoveryService::rediscoverByHostname(QString hostname) {
    auto lookup = findByHostname(std::move(hostname));
    const std::optional<DiscoveredPrinter> found = co_await lookup;
    if (!found) {
        co_return std::nullopt;
    }
    co_return found->address;
}

} // namespace vostrel
