#pragma once

#include "data/api/api_client.h"

#include <chrono>
#include <memory>

namespace vostrel::fakes {
class SimulatedVenueBackend;
}

namespace vostrel::test {

// A paired client for the simulator's test agent, trusting the simulator's own authority.
std::unique_ptr<ApiClient> clientFor(const fakes::SimulatedVenueBackend& backend,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace vostrel::test
