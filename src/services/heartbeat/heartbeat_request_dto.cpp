/*
 * Builds the heartbeat's JSON body. heartbeatRequestBody copies what the runtime gathered into a
 * HeartbeatRequestDto, clamping the blocked time and wrapping each availability record in its
 * report DTO, and toJson then writes the object. The object is an ordered_json, so keys come out
 * in the order they are set here. Every key but capabilities is written only when its member holds
 * a value or its list is non-empty.
 */
#include "services/heartbeat/heartbeat_request_dto.h"

#include <algorithm>

namespace vostrel {

nlohmann::ordered_json HeartbeatRequestDto::toJson() const {
    using Json = nlohmann::ordered_json;
    Json json = Json::object();
    if (loopBlockedForMs) {
        json["loop_blocked_for_ms"] = *loopBlockedForMs;
    }
    if (appPatch) {
        json["app_patch"] = *appPatch;
    }
    if (appBuild) {
        json["app_build"] = *appBuild;
    }
    // An empty link list leaves the key out rather than sending an empty array.
    if (!bluetoothLinkState.isEmpty()) {
        Json links = Json::array();
        for (const BluetoothLinkReportDto& link : bluetoothLinkState) {
            links.push_back(link.toJson());
        }
        json["bluetooth_link_state"] = std::move(links);
    }
    // What this agent understands, so the backend only uses features it can rely on.
    json["capabilities"] =
        Json{{"targeted_jobs", true}, {"lease_renew", true}, {"claim_token", true}, {"route_cache", 1}};
    // The member order in this function fixes the key order on the wire: blocked time, patch,
    // build, links, capabilities, config version, availability.
    if (printConfigVersionSeen) {
        json["print_config_version_seen"] = *printConfigVersionSeen;
    }
    if (!printerAvailability.isEmpty()) {
        Json printers = Json::array();
        for (const PrinterAvailabilityReportDto& printer : printerAvailability) {
            printers.push_back(printer.toJson());
        }
        json["printer_availability"] = std::move(printers);
    }
    return json;
}

nlohmann::ordered_json heartbeatRequestBody(std::optional<std::chrono::milliseconds> loopBlockedFor,
                                            std::optional<int> appPatch, std::optional<int> appBuild,
                                            const QList<BluetoothLinkReportDto>& bluetoothLinks,
                                            std::optional<qint64> printConfigVersionSeen,
                                            const std::optional<QList<PrinterAvailability>>& availability) {
    HeartbeatRequestDto request;
    if (loopBlockedFor) {
        // A clock stepping back must not report a negative time.
        request.loopBlockedForMs = std::max<qint64>(0, loopBlockedFor->count());
    }
    request.appPatch = appPatch;
    request.appBuild = appBuild;
    request.bluetoothLinkState = bluetoothLinks;
    request.printConfigVersionSeen = printConfigVersionSeen;
    // Both none and an empty list leave printer_availability out, because toJson skips an empty
    // list.
    if (availability) {
        for (const PrinterAvailability& record : *availability) {
            request.printerAvailability.append(PrinterAvailabilityReportDto{record});
        }
    }
    return request.toJson();
}

} // namespace vostrel
