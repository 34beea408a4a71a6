#pragma once

#include "shared/printer_enums.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace vostrel {

// One service area as the routing configuration names it.
struct RoutingAreaInfo {
    QString id;
    QString name;
    ServiceAreaKind type = ServiceAreaKind::unknown;

    static RoutingAreaInfo fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const RoutingAreaInfo&) const = default;
};

} // namespace vostrel
