/*
 * Builds this agent's printer availability report: one record per distinct device key of its
 * active Bluetooth bindings, taken from its link reading, then one per "tcp:" key in the
 * reachability table, taken from its reach result. Each record is tied to the first venue printer
 * in the routing that matches it. When there is nothing to report, none is returned instead of an
 * empty list.
 */
#include "services/printing/printer_availability.h"

#include "config/agent_config.h"
#include "services/printing/print_route_resolver.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <algorithm>

namespace vostrel {

namespace {

// Only reachability keys with this prefix are reported; any other key is ignored.
constexpr QLatin1String kTcpKeyPrefix("tcp:");
// Used when the part after the last colon is not a number.
constexpr int kDefaultTcpPort = 9100;

// The first venue printer in routing order that matches; none without routing or without a match.
std::optional<QString> venuePrinterIdOf(const std::optional<PrintRoutingConfig>& routing,
                                        const PrinterConfig& printer) {
    if (!routing) {
        return std::nullopt;
    }
    for (const VenuePrinterSpec& spec : routing->printers) {
        if (PrintRouteResolver::matches(spec, printer)) {
            return spec.id;
        }
    }
    return std::nullopt;
}

// No reading at all and a reading with unknown status both report unknown.
QString linkStateText(const std::optional<BluetoothLinkReading>& link) {
    if (!link) {
        return QString::fromLatin1(PrinterAvailability::kUnknown);
    }
    switch (link->status) {
    case BluetoothLinkStatus::ready:
        return QString::fromLatin1(PrinterAvailability::kOk);
    case BluetoothLinkStatus::unreachable:
        return QString::fromLatin1(PrinterAvailability::kUnreachable);
    case BluetoothLinkStatus::reconnecting:
        return QString::fromLatin1(PrinterAvailability::kReconnecting);
    case BluetoothLinkStatus::unknown:
        break;
    }
    return QString::fromLatin1(PrinterAvailability::kUnknown);
}

// An invalid time is reported as none rather than as an invalid value.
std::optional<QDateTime> validTime(const QDateTime& time) {
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

// The network printer a "tcp:" device key names, with the settings the backend assumes for a
// printer it knows only by address; none for a key with no address before its port.
std::optional<PrinterConfig> networkPrinterOfKey(const QString& deviceKey) {
    const QString target = deviceKey.mid(kTcpKeyPrefix.size());
    const qsizetype colon = target.lastIndexOf(u':');
    // Both no colon (-1) and an empty address (0) are rejected, so "tcp::9100" yields none.
    if (colon <= 0) {
        return std::nullopt;
    }
    bool isNumber = false;
    const int port = target.mid(colon + 1).toInt(&isNumber);
    return PrinterConfig(PrinterConfig::Fields{
        .ip = target.left(colon),
        .port = isNumber ? port : kDefaultTcpPort,
        .paperWidth = 80,
        .profile = PrinterProfile::epsonTmSeries,
        .discoveryMethod = PrinterDiscoveryMethod::manual,
        .cashDrawerPin = CashDrawerPin::pin2,
        .connectionType = PrinterConnectionType::network,
        .qrPrintMode = QrPrintMode::raster,
    });
}

} // namespace

std::optional<QList<PrinterAvailability>>
buildPrinterAvailability(const QHash<QString, BluetoothLinkReading>& linkStates, const AgentConfig& config,
                         const QHash<QString, LanPrinterReach>& reachability,
                         const std::optional<PrintRoutingConfig>& routing) {
    QList<PrinterAvailability> records;

    QSet<QString> reportedLinks;
    for (const PrinterBinding& binding : config.bindings()) {
        const PrinterConfig& printer = binding.printer();
        if (!binding.isActive() || printer.connectionType() != PrinterConnectionType::bluetooth) {
            continue;
        }
        const QString deviceKey = printer.deviceKey();
        // Several bindings on one device key are reported once, through the first in binding
        // order.
        if (reportedLinks.contains(deviceKey)) {
            continue;
        }
        reportedLinks.insert(deviceKey);
        const auto found = linkStates.constFind(deviceKey);
        const std::optional<BluetoothLinkReading> link =
            found == linkStates.cend() ? std::nullopt : std::optional<BluetoothLinkReading>(found.value());
        PrinterAvailability record;
        record.printerKey = printerServerKey(printer, config.agentId());
        record.printerId = venuePrinterIdOf(routing, printer);
        record.connectionType = PrinterConnectionType::bluetooth;
        record.state = linkStateText(link);
        // Without a reading, since and lastOkAt stay unset.
        if (link) {
            record.since = validTime(link->since);
            record.lastOkAt = link->lastOkAt;
        }
        records.append(record);
    }

    QStringList tcpKeys;
    for (auto it = reachability.cbegin(); it != reachability.cend(); ++it) {
        if (it.key().startsWith(kTcpKeyPrefix)) {
            tcpKeys.append(it.key());
        }
    }
    // Sorted so the network records come out in the same order each time, whatever the hash order.
    std::sort(tcpKeys.begin(), tcpKeys.end());
    for (const QString& deviceKey : tcpKeys) {
        const std::optional<PrinterConfig> printer = networkPrinterOfKey(deviceKey);
        if (!printer) {
            continue;
        }
        const LanPrinterReach reach = reachability.value(deviceKey);
        PrinterAvailability record;
        record.printerKey = printerServerKey(*printer, config.agentId());
        record.printerId = venuePrinterIdOf(routing, *printer);
        record.connectionType = PrinterConnectionType::network;
        record.state =
            QString::fromLatin1(reach.ok ? PrinterAvailability::kOk : PrinterAvailability::kUnreachable);
        record.since = validTime(reach.since);
        record.lastOkAt = reach.lastOkAt;
        record.lastError = reach.message;
        record.consecutiveFailures = reach.failures;
        records.append(record);
    }

    // An empty report becomes none.
    if (records.isEmpty()) {
        return std::nullopt;
    }
    return records;
}

} // namespace vostrel
