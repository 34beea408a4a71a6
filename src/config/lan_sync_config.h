#pragma once

#include "config/config_enums.h"

#include <QtCore/QMap>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// This agent's place in the venue's LAN protocol. It carries the LAN secrets, so it is kept in the
// secure store only.
class LanSyncConfig {
public:
    struct Fields {
        LanRole role = LanRole::off;
        QString token;
        // Device id to that device's token.
        QMap<QString, QString> crewTokens;
        QString deviceId;
        std::optional<QString> deviceLabel;
        std::optional<QString> captainAddress;
        std::optional<QString> captainLabel;

        bool operator==(const Fields&) const = default;
    };

    explicit LanSyncConfig(Fields fields);

    // None unless json is an object whose "token" and "device_id" are strings.
    static std::optional<LanSyncConfig> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    LanRole role() const { return _fields.role; }
    const QString& token() const { return _fields.token; }
    const QMap<QString, QString>& crewTokens() const { return _fields.crewTokens; }
    const QString& deviceId() const { return _fields.deviceId; }
    const std::optional<QString>& deviceLabel() const { return _fields.deviceLabel; }
    const std::optional<QString>& captainAddress() const { return _fields.captainAddress; }
    const std::optional<QString>& captainLabel() const { return _fields.captainLabel; }

    bool isActive() const;
    bool isCaptain() const;

    bool operator==(const LanSyncConfig&) const = default;

private:
    Fields _fields;
};

} // namespace vostrel
