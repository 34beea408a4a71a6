/*
 * Turns a stored offline print into one element of the report, leaving out a missing order id and
 * a missing or empty label.
 */
#include "data/store/offline_print_record.h"

#include "models/wire_json.h"

namespace vostrel {

nlohmann::ordered_json OfflinePrintRecord::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["idempotency_key"] = idempotencyKey.toStdString();
    json["service_area_id"] = wirejson::idValue(serviceAreaId);
    if (orderId) {
        json["order_id"] = *orderId;
    }
    if (label && !label->isEmpty()) {
        json["label"] = label->toStdString();
    }
    json["printed_at"] = wirejson::utcIsoText(printedAt).toStdString();
    return json;
}

} // namespace vostrel
