#include "models/print_routing_config.h"

#include "models/wire_json.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

template <typename Record>
QList<Record> objectList(const Json& json, const char* key) {
    QList<Record> records;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_array()) {
        return records;
    }
    for (const Json& element : *it) {
        if (element.is_object()) {
            records.append(Record::fromJson(element));
        }
    }
    return records;
}

template <typename Record>
Json listJson(const QList<Record>& records) {
    Json list = Json::array();
    for (const Record& record : records) {
        list.push_back(record.toJson());
    }
    return list;
}

std::optional<PrintRouteEntry> firstRoute(const QList<PrintRouteEntry>& routes, const char* scope,
                                          const std::optional<QString>& agentId, const QString& areaId,
                                          const QString& role) {
    for (const PrintRouteEntry& route : routes) {
        if (route.scope == QLatin1String(scope) && route.serviceAreaId == areaId && route.role == role &&
            (!agentId || route.agentId == agentId)) {
            return route;
        }
    }
    return std::nullopt;
}

} // namespace

PrintRoutingConfig PrintRoutingConfig::fromJson(const Json& json) {
    PrintRoutingConfig config;
    if (!json.is_object()) {
        return config;
    }
    if (const auto it = json.find("version"); it != json.end()) {
        config.version = wirejson::truncatedNumber(*it).value_or(0);
    }
    if (const auto it = json.find("enabled"); it != json.end()) {
        config.enabled = it->is_boolean() && it->get<bool>();
    }
    config.printers = objectList<VenuePrinterSpec>(json, "printers");
    config.routes = objectList<PrintRouteEntry>(json, "routes");
    if (const auto it = json.find("assigned_area_ids"); it != json.end() && it->is_array()) {
        for (const Json& id : *it) {
            config.assignedAreaIds.append(wirejson::anyText(id));
        }
    }
    config.agents = objectList<RoutingAgentInfo>(json, "agents");
    config.areas = objectList<RoutingAreaInfo>(json, "areas");
    if (const auto it = json.find("fallback_after_seconds"); it != json.end()) {
        config.fallbackAfterSeconds = int(wirejson::truncatedNumber(*it).value_or(60));
    }
    return config;
}

Json PrintRoutingConfig::toJson() const {
    Json assigned = Json::array();
    for (const QString& id : assignedAreaIds) {
        assigned.push_back(id.toStdString());
    }
    Json json = Json::object();
    json["version"] = version;
    json["enabled"] = enabled;
    json["printers"] = listJson(printers);
    json["routes"] = listJson(routes);
    json["assigned_area_ids"] = std::move(assigned);
    json["agents"] = listJson(agents);
    json["areas"] = listJson(areas);
    json["fallback_after_seconds"] = fallbackAfterSeconds;
    return json;
}

std::optional<VenuePrinterSpec> PrintRoutingConfig::printerById(const std::optional<QString>& id) const {
    if (!id) {
        return std::nullopt;
    }
    for (const VenuePrinterSpec& printer : printers) {
        if (printer.id == *id) {
            return printer;
        }
    }
    return std::nullopt;
}

std::optional<RoutingAgentInfo> PrintRoutingConfig::agentById(const std::optional<QString>& id) const {
    if (!id) {
        return std::nullopt;
    }
    for (const RoutingAgentInfo& agent : agents) {
        if (agent.id == *id) {
            return agent;
        }
    }
    return std::nullopt;
}

std::optional<PrintRouteEntry> PrintRoutingConfig::globalRoute(const QString& areaId,
                                                               const QString& role) const {
    return firstRoute(routes, PrintRouteEntry::kGlobalScope, std::nullopt, areaId, role);
}

std::optional<PrintRouteEntry> PrintRoutingConfig::overrideOf(const QString& agentId, const QString& areaId,
                                                              const QString& role) const {
    return firstRoute(routes, PrintRouteEntry::kDeviceScope, agentId, areaId, role);
}

QString PrintRoutingConfig::areaName(const QString& areaId) const {
    for (const RoutingAreaInfo& area : areas) {
        if (area.id == areaId && !area.name.isEmpty()) {
            return area.name;
        }
    }
    return QStringLiteral("Area ") + areaId;
}

QStringList PrintRoutingConfig::routedAreaIds() const {
    QStringList ids;
    for (const PrintRouteEntry& route : routes) {
        if (!ids.contains(route.serviceAreaId)) {
            ids.append(route.serviceAreaId);
        }
    }
    return ids;
}

} // namespace vostrel
