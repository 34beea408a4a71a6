#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// One route of the venue's routing: which printer prints one role of one service area, venue-wide
// ("global") or for one agent only ("device", an override).
struct PrintRouteEntry {
    static constexpr char kGlobalScope[] = "global";
    static constexpr char kDeviceScope[] = "device";

    QString serviceAreaId;
    // A PrintRole wire value; kept as text so a role this agent does not know survives a save.
    QString role = QStringLiteral("receipt");
    QString scope = QString::fromLatin1(kGlobalScope);
    std::optional<QString> agentId;
    QString printerId;
    std::optional<QString> backupPrinterId;

    static PrintRouteEntry fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const PrintRouteEntry&) const = default;
};

} // namespace vostrel
