/*
 * Holds the captain's shared view of the floor: each device publishes its list of tables, stations
 * claim tables for a limited time, and state hands both out as JSON with a version number. Every
 * change a station could see raises the version, so a page can tell whether the floor moved since
 * it last looked. Expired claims are swept at the start of claim and state, not by a timer.
 * lanWireInteger is the one check for integers that come from the wire.
 */
#include "services/lan/lan_floor_coordinator.h"

#include "models/wire_json.h"
#include "shared/clock.h"
#include "shared/json_fields.h"
#include "shared/logger.h"

#include <cmath>

namespace vostrel {

using Json = nlohmann::ordered_json;

// Accepts a non-negative whole number up to kLanLargestWireInteger as a JSON integer, a float with
// no fraction, or a string of digits; anything else is none. So 12, 12.0 and "12" give 12, while
// -1, 12.5 and "+12" give none.
std::optional<qint64> lanWireInteger(const Json& value) {
    std::optional<qint64> number;
    if (value.is_number_integer()) {
        // Unsigned values are compared before the cast, so a huge one cannot wrap to a negative
        // number.
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<std::uint64_t>();
            if (unsignedValue <= std::uint64_t(kLanLargestWireInteger)) {
                number = qint64(unsignedValue);
            }
        } else {
            number = value.get<std::int64_t>();
        }
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= double(kLanLargestWireInteger)) {
            number = qint64(d);
        }
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Sixteen digits stay below the qint64 range, so std::stoll cannot throw on a string that
        // passed this check.
        if (!text.empty() && text.size() <= 16 && text.find_first_not_of("0123456789") == std::string::npos) {
            number = std::stoll(text);
        }
    }
    if (!number || *number < 0 || *number > kLanLargestWireInteger) {
        return std::nullopt;
    }
    return number;
}

std::optional<LanFloorEntry> LanFloorEntry::fromJson(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto table = json.find("table_id");
    // An entry without a usable table number or a non-empty client uuid is dropped whole.
    const std::optional<qint64> tableId = table == json.end() ? std::nullopt : lanWireInteger(*table);
    const std::optional<QString> uuid = jsonfield::optionalText(json, "client_uuid");
    if (!tableId || !uuid || uuid->isEmpty()) {
        return std::nullopt;
    }
    LanFloorEntry entry;
    entry.tableId = *tableId;
    entry.clientUuid = *uuid;
    entry.customerName = jsonfield::optionalText(json, "customer_name");
    const auto pax = json.find("pax");
    if (pax != json.end()) {
        // A pax that is present but not a valid integer counts as 1; an absent one keeps the
        // default.
        entry.pax = lanWireInteger(*pax).value_or(1);
    }
    const auto items = json.find("has_items");
    // Only a real JSON true counts; "true" as text or the number 1 gives false.
    entry.hasItems = items != json.end() && items->is_boolean() && items->get<bool>();
    return entry;
}

Json LanFloorEntry::toJson() const {
    Json json = Json::object();
    json["table_id"] = tableId;
    json["client_uuid"] = clientUuid.toStdString();
    if (customerName) {
        json["customer_name"] = customerName->toStdString();
    }
    json["pax"] = pax;
    json["has_items"] = hasItems;
    return json;
}

LanFloorCoordinator::LanFloorCoordinator(std::shared_ptr<Clock> clock)
    : _clock(std::move(clock))
    // Counted on from the time of day, so that after a restart of the captain a page never sees a
    // number it saw before and takes a changed floor for the one it has.
    , _version(_clock->now().toMSecsSinceEpoch()) {
}

void LanFloorCoordinator::publish(const QString& device, const QList<LanFloorEntry>& entries,
                                  const std::optional<QString>& label) {
    // Tables past the limit are cut off rather than the publish refused, so the device still shows
    // its first ones.
    QList<LanFloorEntry> kept = entries;
    if (kept.size() > kMaxEntriesPerFloor) {
        logWarning(QStringLiteral("LAN floor: ") + device + QStringLiteral(" published ") +
                   QString::number(kept.size()) + QStringLiteral(" tables, kept the first ") +
                   QString::number(kMaxEntriesPerFloor));
        kept.resize(kMaxEntriesPerFloor);
    }
    LanDeviceFloor floor{device, label, _clock->now(), std::move(kept)};
    bool replaced = false;
    // A device has at most one floor: publishing again replaces it and refreshes its last-seen
    // time.
    for (LanDeviceFloor& existing : _floors) {
        if (existing.deviceId == device) {
            existing = std::move(floor);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        _floors.push_back(std::move(floor));
    }
    ++_version;
}

void LanFloorCoordinator::_sweep() {
    const QDateTime now = _clock->now();
    bool removed = false;
    for (auto it = _claims.begin(); it != _claims.end();) {
        // A claim ends exactly at its until time; the version rises once per sweep that removed
        // any claim.
        if (it->until <= now) {
            it = _claims.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        ++_version;
    }
}

LanClaimResult LanFloorCoordinator::claim(const QString& device, bool force,
                                          const std::optional<QString>& label, qint64 tableId) {
    _sweep();
    // The table is looked for first on other devices' published floors, then among other devices'
    // claims; a device's own floor or claim never blocks it.
    std::optional<LanClaimResult> holder;
    for (const LanDeviceFloor& floor : _floors) {
        if (floor.deviceId == device) {
            continue;
        }
        for (const LanFloorEntry& entry : floor.entries) {
            if (entry.tableId == tableId) {
                holder = LanClaimResult{false, floor.deviceId, floor.label};
                break;
            }
        }
        if (holder) {
            break;
        }
    }
    const auto existing = _claims.constFind(tableId);
    if (!holder && existing != _claims.cend() && existing->deviceId != device) {
        holder = LanClaimResult{false, existing->deviceId, existing->label};
    }
    // With force the table is taken from its holder, overwriting any claim by another device.
    if (holder && !force) {
        return *holder;
    }
    // The limit applies only to tables not yet claimed; renewing or taking over a claim passes it.
    // A refusal here names no holder.
    if (existing == _claims.cend() && _claims.size() >= kMaxClaims) {
        logWarning(QStringLiteral("LAN floor: ") + QString::number(kMaxClaims) +
                   QStringLiteral(" tables are claimed, refused the claim of ") + device);
        return LanClaimResult{false, {}, std::nullopt};
    }
    // Claiming again pushes the end out to kClaimSeconds from now.
    _claims.insert(tableId, Claim{device, label, _clock->now().addSecs(kClaimSeconds)});
    ++_version;
    return LanClaimResult{true, {}, std::nullopt};
}

void LanFloorCoordinator::release(const QString& device, qint64 tableId) {
    const auto it = _claims.find(tableId);
    // Only the device holding the claim can release it; any other call changes nothing and leaves
    // the version as it is.
    if (it != _claims.end() && it->deviceId == device) {
        _claims.erase(it);
        ++_version;
    }
}

Json LanFloorCoordinator::state() {
    _sweep();
    const QDateTime now = _clock->now();
    Json devices = Json::array();
    for (const LanDeviceFloor& floor : _floors) {
        Json device = Json::object();
        device["device_id"] = floor.deviceId.toStdString();
        if (floor.label) {
            device["label"] = floor.label->toStdString();
        }
        device["last_seen_at"] = wirejson::utcIsoText(floor.lastSeen).toStdString();
        // A device counts as stale once kStaleSeconds have passed since its last publish, yet it
        // stays in the list.
        device["stale"] = floor.lastSeen.msecsTo(now) >= qint64(kStaleSeconds) * 1000;
        Json entries = Json::array();
        for (const LanFloorEntry& entry : floor.entries) {
            entries.push_back(entry.toJson());
        }
        device["entries"] = std::move(entries);
        devices.push_back(std::move(device));
    }
    Json claims = Json::array();
    for (auto it = _claims.cbegin(); it != _claims.cend(); ++it) {
        Json claim = Json::object();
        claim["table_id"] = it.key();
        claim["device_id"] = it->deviceId.toStdString();
        if (it->label) {
            claim["label"] = it->label->toStdString();
        }
        claim["until"] = wirejson::utcIsoText(it->until).toStdString();
        claims.push_back(std::move(claim));
    }
    Json state = Json::object();
    state["version"] = _version;
    state["devices"] = std::move(devices);
    state["claims"] = std::move(claims);
    return state;
}

} // namespace vostrel
