// The records of the pairing handshake, in their wire form.
#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

enum class PairStatus { pendingA, awaitingB, confirmed, expired, rejected, unknown };

// Unknown or missing text is `unknown`.
PairStatus pairStatusFromWire(const QString& text);
QString pairStatusToWire(PairStatus status);

// The venue a pairing key names.
struct DiscoverResponseDto {
    QString venueName;
    bool acceptsPairing = false;
    std::optional<QString> venueSlug;

    // Absent members read as their defaults; throws MalformedDataError when json is not an object.
    static DiscoverResponseDto fromJson(const nlohmann::ordered_json& json);
};

// What this PC tells the backend about itself; a value that could not be read is left out.
struct DeviceInfoDto {
    std::optional<QString> appVersion;
    std::optional<QString> appBuild;
    std::optional<QString> osName;
    std::optional<QString> osVersion;
    std::optional<QString> model;

    nlohmann::ordered_json toJson() const;

    bool operator==(const DeviceInfoDto&) const = default;
};

struct PairInitRequestDto {
    QString pairingKey;
    QString codeA;
    QString deviceName;
    DeviceInfoDto deviceInfo;

    // The platform the backend files this agent under: always "windows".
    static QString platform();

    nlohmann::ordered_json toJson() const;
};

struct PairInitResponseDto {
    QString agentId;
    QString codeB;

    // Both members are required texts: MalformedDataError otherwise.
    static PairInitResponseDto fromJson(const nlohmann::ordered_json& json);
};

struct PairStatusResponseDto {
    PairStatus status = PairStatus::unknown;
    std::optional<QString> agentSecret;
    // Any JSON value, as its text: a number 7 reads "7".
    std::optional<QString> venueId;
    std::optional<QString> venueName;
    std::optional<QString> venueSlug;

    static PairStatusResponseDto fromJson(const nlohmann::ordered_json& json);
};

} // namespace vostrel
