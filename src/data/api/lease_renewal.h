#pragma once

#include <optional>

namespace vostrel {

enum class LeaseRenewal { renewed, superseded, alreadyPrinted, unsupported, unknown };

// What one renew of a job's claim gave: the new lease length only when renewed.
struct LeaseRenewalResult {
    std::optional<int> leaseSeconds;
    LeaseRenewal renewal = LeaseRenewal::unknown;

    bool operator==(const LeaseRenewalResult&) const = default;
};

} // namespace vostrel
