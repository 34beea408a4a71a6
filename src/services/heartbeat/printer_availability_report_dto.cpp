/*
 * Turns one PrinterAvailability record into its wire object: printer_key, connection_type and
 * state are always written, while the id, timestamps, error and failure count appear only when set
 * and meaningful.
 */
#include "services/heartbeat/printer_availability_report_dto.h"

#include "config/config_enums.h"
#include "models/wire_json.h"

namespace vostrel {

nlohmann::ordered_json PrinterAvailabilityReportDto::toJson() const {
    const PrinterAvailability& record = availability;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["printer_key"] = record.printerKey.toStdString();
    // An id that is present but empty is dropped as if absent.
    if (record.printerId && !record.printerId->isEmpty()) {
        json["printer_id"] = wirejson::idValue(*record.printerId);
    }
    json["connection_type"] = std::string(wireName(record.connectionType));
    json["state"] = record.state.toStdString();
    // Invalid timestamps are skipped rather than written as text; valid ones go out as UTC ISO
    // text.
    if (record.since && record.since->isValid()) {
        json["since"] = wirejson::utcIsoText(*record.since).toStdString();
    }
    if (record.lastOkAt && record.lastOkAt->isValid()) {
        json["last_ok_at"] = wirejson::utcIsoText(*record.lastOkAt).toStdString();
    }
    if (record.lastError && !record.lastError->isEmpty()) {
        json["last_error"] = record.lastError->toStdString();
    }
    // A count of zero is left out.
    if (record.consecutiveFailures > 0) {
        json["consecutive_failures"] = record.consecutiveFailures;
    }
    return json;
}

} // namespace vostrel
