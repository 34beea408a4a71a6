#pragma once

#include "shared/printer_enums.h"
#include "shared/wire_enum.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// "linux" is a predefined macro for some compilers and for moc, hence linuxDesktop.
enum class AgentPlatform { ios, android, windows, macos, linuxDesktop, web, unknown };

template <>
struct EnumWire<AgentPlatform> {
    static constexpr AgentPlatform fallback = AgentPlatform::unknown;
    static constexpr auto values =
        std::to_array<std::pair<AgentPlatform, std::string_view>>({{AgentPlatform::ios, "ios"},
                                                                   {AgentPlatform::android, "android"},
                                                                   {AgentPlatform::windows, "windows"},
                                                                   {AgentPlatform::macos, "macos"},
                                                                   {AgentPlatform::linuxDesktop, "linux"},
                                                                   {AgentPlatform::web, "web"},
                                                                   {AgentPlatform::unknown, "unknown"}});
};

// The role list of the wire: known roles in enumeration order.
nlohmann::ordered_json printRolesJson(const PrintRoles& roles);

// A printer bound on another device of the same venue.
struct DevicePrinter {
    QString agentUuid;
    QString deviceName;
    AgentPlatform platform = AgentPlatform::unknown;
    bool online = false;
    QString serviceAreaId;
    QString serviceAreaName;
    QString label;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    PrintRoles roles;
    std::optional<QDateTime> lastSeenAt;

    static DevicePrinter fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toCacheJson() const;

    bool operator==(const DevicePrinter&) const = default;
};

} // namespace vostrel
