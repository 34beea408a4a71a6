/*
 * Turns a claim or renew answer into a lease length in whole seconds, preferring an explicit count
 * and otherwise measuring up to the lease end time.
 */
#include "models/lease_seconds.h"

#include "models/wire_json.h"

#include <algorithm>
#include <limits>

namespace vostrel {

std::optional<int> leaseSecondsOf(const nlohmann::ordered_json& answer, const QDateTime& now) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    if (const auto it = answer.find("lease_seconds"); it != answer.end()) {
        // A lease_seconds that is not a number is ignored and lease_until is tried instead.
        if (const auto seconds = wirejson::truncatedNumber(*it)) {
            // Any count below 1, negatives included, becomes 0, and a very large count is capped
            // at the int maximum.
            return int(std::clamp<qint64>(*seconds < 1 ? 0 : *seconds, 0, intMax));
        }
    }
    const auto until = answer.find("lease_until");
    if (until == answer.end()) {
        return std::nullopt;
    }
    const auto leaseUntil = wirejson::isoDateTime(*until);
    if (!leaseUntil) {
        return std::nullopt;
    }
    std::optional<QDateTime> serverTime;
    if (const auto it = answer.find("server_time"); it != answer.end()) {
        // An unreadable server_time counts as absent, so the local clock is used and the 60 s cap
        // applies.
        serverTime = wirejson::isoDateTime(*it);
    }
    const bool byLocalClock = !serverTime.has_value();
    const QDateTime from = serverTime.value_or(now);
    // With server_time 12:00:00 and lease_until 12:05:00 this gives 300; with no server_time and
    // now at 12:00:00 it gives 300, which the cap then cuts to 60.
    qint64 seconds = from.secsTo(*leaseUntil);
    if (seconds < 1) {
        return 0;
    }
    if (byLocalClock) {
        seconds = std::min<qint64>(seconds, 60);
    }
    return int(std::min(seconds, intMax));
}

std::optional<int> leaseSecondsOf(const nlohmann::ordered_json& answer) {
    // Measures against the current UTC time of this PC.
    return leaseSecondsOf(answer, QDateTime::currentDateTimeUtc());
}

} // namespace vostrel
