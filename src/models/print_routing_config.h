#pragma once

#include "models/print_route_entry.h"
#include "models/routing_agent_info.h"
#include "models/routing_area_info.h"
#include "models/venue_printer_spec.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The venue's central print routing as the backend hands it out: its printers, the routes of each
// service area and role, the agents and areas the screens name, and the areas assigned to this
// agent. Read leniently: a member of the wrong shape reads as its default.
struct PrintRoutingConfig {
    qint64 version = 0;
    bool enabled = false;
    QList<VenuePrinterSpec> printers;
    QList<PrintRouteEntry> routes;
    QStringList assignedAreaIds;
    QList<RoutingAgentInfo> agents;
    QList<RoutingAreaInfo> areas;
    // Carried and stored for the backend's sake; nothing on this agent acts on it.
    int fallbackAfterSeconds = 60;

    static PrintRoutingConfig fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    std::optional<VenuePrinterSpec> printerById(const std::optional<QString>& id) const;
    std::optional<RoutingAgentInfo> agentById(const std::optional<QString>& id) const;
    std::optional<PrintRouteEntry> globalRoute(const QString& areaId, const QString& role) const;
    std::optional<PrintRouteEntry> overrideOf(const QString& agentId, const QString& areaId,
                                              const QString& role) const;
    // The area's listed name, or "Area <id>" when it has none.
    QString areaName(const QString& areaId) const;
    // Every area some route serves, in the order the routes first name them.
    QStringList routedAreaIds() const;

    bool operator==(const PrintRoutingConfig&) const = default;
};

} // namespace vostrel
