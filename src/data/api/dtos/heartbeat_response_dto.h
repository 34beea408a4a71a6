#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The backend's answer to a heartbeat: the agent's inbox for remote control. Whatever is missing
// or of the wrong kind reads as "no command", so an odd answer never stops the cadence.
struct HeartbeatResponseDto {
    bool diagnosticsEnabled = false;
    // Collect until then; none means until told otherwise.
    std::optional<QDateTime> diagnosticsUntil;
    QStringList logRequestIds;
    std::optional<qint64> printConfigVersion;
    // The "app_update" object as it came; the updater reads the plan out of it.
    std::optional<nlohmann::ordered_json> appUpdate;

    static HeartbeatResponseDto fromJson(const nlohmann::ordered_json& json);
};

} // namespace vostrel
