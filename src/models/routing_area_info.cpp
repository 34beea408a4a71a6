#include "models/routing_area_info.h"

#include "models/wire_json.h"
#include "shared/json_fields.h"

namespace vostrel {

RoutingAreaInfo RoutingAreaInfo::fromJson(const nlohmann::ordered_json& json) {
    RoutingAreaInfo area;
    area.id = wirejson::anyText(json, "id");
    area.name = wirejson::anyText(json, "name");
    if (json.is_object()) {
        area.type = jsonfield::enumeration<ServiceAreaKind>(json, "type");
    }
    return area;
}

nlohmann::ordered_json RoutingAreaInfo::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["type"] = std::string(wireName(type));
    return json;
}

} // namespace vostrel
