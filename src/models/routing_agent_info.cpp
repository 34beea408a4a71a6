#include "models/routing_agent_info.h"

#include "models/wire_json.h"

namespace vostrel {

RoutingAgentInfo RoutingAgentInfo::fromJson(const nlohmann::ordered_json& json) {
    RoutingAgentInfo agent;
    if (!json.is_object()) {
        return agent;
    }
    agent.id = wirejson::anyText(json, "id");
    // Older backends name the agent only by the device it runs on.
    const auto name = json.find("name");
    agent.name = (name != json.end() && !name->is_null()) ? wirejson::anyText(*name)
                                                          : wirejson::anyText(json, "device_name");
    if (const auto live = json.find("live"); live != json.end() && live->is_boolean()) {
        agent.live = live->get<bool>();
    }
    if (const auto seen = json.find("last_seen_at"); seen != json.end()) {
        agent.lastSeenAt = wirejson::isoDateTime(*seen);
    }
    return agent;
}

nlohmann::ordered_json RoutingAgentInfo::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["live"] = live ? nlohmann::ordered_json(*live) : nlohmann::ordered_json(nullptr);
    json["last_seen_at"] = lastSeenAt
                               ? nlohmann::ordered_json(wirejson::utcIsoText(*lastSeenAt).toStdString())
                               : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace vostrel
