#pragma once

#include <QtCore/QDateTime>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// How long a claim lasts, from a claim or renew answer: "lease_seconds" when it is a number, else
// the time from "server_time" (or from now, by this PC's clock) to "lease_until". Below 1 gives 0;
// measured on this PC's clock it is capped at 60 s, because that clock may be far off the server's.
std::optional<int> leaseSecondsOf(const nlohmann::ordered_json& answer, const QDateTime& now);
std::optional<int> leaseSecondsOf(const nlohmann::ordered_json& answer);

} // namespace vostrel
