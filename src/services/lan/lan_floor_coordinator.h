#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class Clock;

// The largest whole number a JSON number carries exactly: table ids and counts from other stations
// outside 0 to this are refused rather than wrapped or rounded.
inline constexpr qint64 kLanLargestWireInteger = 9'007'199'254'740'991;

// A JSON integer, a decimal text or a number without a fractional part, within 0 and
// kLanLargestWireInteger; none otherwise.
std::optional<qint64> lanWireInteger(const nlohmann::ordered_json& value);

// One open table published by a station.
struct LanFloorEntry {
    qint64 tableId = 0;
    QString clientUuid;
    std::optional<QString> customerName;
    qint64 pax = 1;
    bool hasItems = false;

    // None when the table id or the client uuid does not read.
    static std::optional<LanFloorEntry> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
};

struct LanDeviceFloor {
    QString deviceId;
    std::optional<QString> label;
    QDateTime lastSeen;
    QList<LanFloorEntry> entries;
};

struct LanClaimResult {
    bool granted = false;
    QString holderDeviceId;
    std::optional<QString> holderLabel;
};

// The captain's view of the venue floor: each station's open tables and the short claims that keep
// two stations off one table. Every change raises the version, which pages compare to see one.
class LanFloorCoordinator {
public:
    static constexpr int kClaimSeconds = 90;
    static constexpr int kStaleSeconds = 60;
    // A station publishes its own open tables; more than this is no real floor.
    static constexpr int kMaxEntriesPerFloor = 1000;
    static constexpr int kMaxClaims = 10000;

    explicit LanFloorCoordinator(std::shared_ptr<Clock> clock);

    void publish(const QString& device, const QList<LanFloorEntry>& entries,
                 const std::optional<QString>& label);
    LanClaimResult claim(const QString& device, bool force, const std::optional<QString>& label,
                         qint64 tableId);
    void release(const QString& device, qint64 tableId);
    nlohmann::ordered_json state();
    qint64 version() const { return _version; }

private:
    struct Claim {
        QString deviceId;
        std::optional<QString> label;
        QDateTime until;
    };

    void _sweep();

    std::shared_ptr<Clock> _clock;
    // In order of first publish.
    std::vector<LanDeviceFloor> _floors;
    QMap<qint64, Claim> _claims;
    qint64 _version = 0;
};

} // namespace vostrel
