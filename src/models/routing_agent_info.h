#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One agent of the venue, as the routing configuration lists them for the screens.
struct RoutingAgentInfo {
    QString id;
    QString name;
    std::optional<bool> live;
    std::optional<QDateTime> lastSeenAt;

    static RoutingAgentInfo fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const RoutingAgentInfo&) const = default;
};

} // namespace vostrel
