#pragma once

#include "services/heartbeat/bluetooth_link_report_dto.h"
#include "services/heartbeat/printer_availability_report_dto.h"
#include "services/printing/printer_availability.h"

#include <QtCore/QList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace vostrel {

// What the agent tells the backend every minute. Every member is written only when it has a
// value; the capabilities are always sent.
struct HeartbeatRequestDto {
    // None when no agent loop runs.
    std::optional<qint64> loopBlockedForMs;
    std::optional<int> appPatch;
    std::optional<int> appBuild;
    QList<BluetoothLinkReportDto> bluetoothLinkState;
    std::optional<qint64> printConfigVersionSeen;
    QList<PrinterAvailabilityReportDto> printerAvailability;

    nlohmann::ordered_json toJson() const;
};

// The heartbeat body from what the runtime gathered: the loop's blockedFor (none without a loop),
// the installed patch and build, the link reports of the active Bluetooth printers, the routing
// version held and the printer availability records (none when there is nothing to report).
nlohmann::ordered_json heartbeatRequestBody(std::optional<std::chrono::milliseconds> loopBlockedFor,
                                            std::optional<int> appPatch, std::optional<int> appBuild,
                                            const QList<BluetoothLinkReportDto>& bluetoothLinks,
                                            std::optional<qint64> printConfigVersionSeen,
                                            const std::optional<QList<PrinterAvailability>>& availability);

} // namespace vostrel
