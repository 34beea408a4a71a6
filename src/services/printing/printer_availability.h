#pragma once

#include "config/config_enums.h"
#include "models/print_routing_config.h"
#include "services/printing/bluetooth_link_marks.h"
#include "services/printing/printer_reachability.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace vostrel {

class AgentConfig;

// What the availability report reads of one Bluetooth link's state.
struct BluetoothLinkReading {
    BluetoothLinkStatus status = BluetoothLinkStatus::unknown;
    // When the link entered its current condition.
    QDateTime since;
    std::optional<QDateTime> lastOkAt;

    bool operator==(const BluetoothLinkReading&) const = default;
};

// How one printer this PC drives is doing, as the heartbeat tells the backend.
struct PrinterAvailability {
    static constexpr char kOk[] = "ok";
    static constexpr char kUnreachable[] = "unreachable";
    static constexpr char kReconnecting[] = "reconnecting";
    static constexpr char kUnknown[] = "unknown";

    // The printer's server key (printerServerKey).
    QString printerKey;
    // The venue printer it is, when the routing names it.
    std::optional<QString> printerId;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    QString state;
    std::optional<QDateTime> since;
    std::optional<QDateTime> lastOkAt;
    std::optional<QString> lastError;
    int consecutiveFailures = 0;

    bool operator==(const PrinterAvailability&) const = default;
};

// The Bluetooth printers of the agent's active bindings, then every network printer this PC has
// sent to; none when there is nothing to report, so the heartbeat leaves the field out. The
// network records come in device key order, since the reachability table keeps none.
std::optional<QList<PrinterAvailability>>
buildPrinterAvailability(const QHash<QString, BluetoothLinkReading>& linkStates, const AgentConfig& config,
                         const QHash<QString, LanPrinterReach>& reachability,
                         const std::optional<PrintRoutingConfig>& routing);

} // namespace vostrel
