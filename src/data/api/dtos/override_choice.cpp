#include "data/api/dtos/override_choice.h"

#include "models/wire_json.h"

namespace vostrel {

nlohmann::ordered_json OverrideChoice::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["service_area_id"] = wirejson::idValue(serviceAreaId);
    json["role"] = role.toStdString();
    json["printer_id"] = printerId ? wirejson::idValue(*printerId) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace vostrel
