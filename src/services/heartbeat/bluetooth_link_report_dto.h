#pragma once

#include "services/printing/bluetooth_link_marks.h"
#include "services/printing/printer_availability.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

class AgentConfig;
class PrinterConfig;

// "unknown", "ready", "reconnecting", "unreachable".
QString bluetoothLinkStatusWire(BluetoothLinkStatus status);

// How one active Bluetooth printer's link is doing, as the heartbeat tells the backend.
struct BluetoothLinkReportDto {
    std::optional<QString> address;
    std::optional<QString> name;
    // None while the printer has no link state yet; reported as "unknown".
    std::optional<BluetoothLinkStatus> status;
    std::optional<QDateTime> since;
    std::optional<QDateTime> lastOkAt;

    static BluetoothLinkReportDto of(const PrinterConfig& printer,
                                     const std::optional<BluetoothLinkReading>& link);
    nlohmann::ordered_json toJson() const;
};

// One report per Bluetooth printer of the active bindings, in the order the printers first
// appear; a later binding of the same device key stands for the printer.
QList<BluetoothLinkReportDto> bluetoothLinkReports(const AgentConfig& config,
                                                   const QHash<QString, BluetoothLinkReading>& linkStates);

} // namespace vostrel
