#pragma once

#include "config/agent_config.h"
#include "data/api/api_client.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vostrel::fakes {
class SimulatedVenueBackend;
}

namespace vostrel::test {

// A paired client for the simulator's test agent, trusting the simulator's own authority.
std::unique_ptr<ApiClient> clientFor(const fakes::SimulatedVenueBackend& backend,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// This PC paired with backend as its test agent, with bindings; agentSecret, when given, stands
// for a secret the backend no longer takes.
AgentConfig configFor(const fakes::SimulatedVenueBackend& backend, QList<PrinterBinding> bindings = {},
                      std::optional<QString> agentSecret = std::nullopt);

// A simulated venue backend, started, and the client paired with it.
struct SimulatedVenue {
    explicit SimulatedVenue(std::chrono::milliseconds clientTimeout = std::chrono::seconds(10));
    ~SimulatedVenue();

    // Whether the backend listens; nothing else here is usable without it.
    bool started = false;
    std::unique_ptr<fakes::SimulatedVenueBackend> backend;
    std::unique_ptr<ApiClient> api;
};

} // namespace vostrel::test
