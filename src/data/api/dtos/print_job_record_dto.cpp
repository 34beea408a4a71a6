/*
 * Reads one entry of the venue's job history into PrintJobRecordDto and derives the title and
 * subtitle the monitor shows for it. fromJson rejects only a non-object record or a non-text uuid;
 * every other field is read leniently, so a missing attempts count is 0, printedOffline is true
 * only for a JSON true, and each timestamp is converted to local time. title and subtitle pick
 * among the order number and the label so the same text is not shown twice.
 */
#include "data/api/dtos/print_job_record_dto.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value wirejson::isoDateTime cannot read both give nullopt; a time that is
// read is converted with toLocalTime before it is stored.
std::optional<QDateTime> localTime(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end()) {
        return std::nullopt;
    }
    const auto time = wirejson::isoDateTime(*it);
    return time ? std::optional<QDateTime>(time->toLocalTime()) : std::nullopt;
}

} // namespace

PrintJobRecordDto PrintJobRecordDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("A job record is not a JSON object"));
    }
    // The uuid is not kept, but a present uuid that is not a string makes the whole record
    // malformed.
    if (const auto it = json.find("uuid"); it != json.end() && !it->is_string()) {
        throw MalformedDataError(QStringLiteral("A job record's uuid is not text"));
    }
    PrintJobRecordDto record;
    record.type = jsonfield::text(json, "type");
    record.status = jsonfield::text(json, "status");
    const auto offline = json.find("printed_offline");
    record.printedOffline = offline != json.end() && offline->is_boolean() && offline->get<bool>();
    record.orderNumber = jsonfield::optionalText(json, "order_number");
    record.label = jsonfield::optionalText(json, "label");
    record.serviceAreaName = jsonfield::optionalText(json, "service_area");
    if (const auto it = json.find("attempts"); it != json.end()) {
        // A present attempts value that truncatedNumber cannot read counts as 0, the same as a
        // missing one.
        record.attempts = int(wirejson::truncatedNumber(*it).value_or(0));
    }
    record.errorMessage = jsonfield::optionalText(json, "error_message");
    record.queuedAt = localTime(json, "queued_at");
    record.printedAt = localTime(json, "printed_at");
    record.failedAt = localTime(json, "failed_at");
    return record;
}

QString PrintJobRecordDto::title() const {
    // Prefers a non-empty order number, then a non-empty label, then fixed text; an empty string
    // counts as absent.
    if (orderNumber && !orderNumber->isEmpty()) {
        return *orderNumber;
    }
    if (label && !label->isEmpty()) {
        return *label;
    }
    return QStringLiteral("Print job");
}

std::optional<QString> PrintJobRecordDto::subtitle() const {
    // The label is a subtitle only when the title is the order number; order "A12" with label
    // "Table 3" gives title "A12" and subtitle "Table 3", while a label alone is the title and
    // there is no subtitle.
    if (orderNumber && !orderNumber->isEmpty() && label && !label->isEmpty()) {
        return label;
    }
    return std::nullopt;
}

} // namespace vostrel
