#include "support/simulated_backend_client.h"

#include "simulated_venue_backend.h"
#include "support/test_records.h"

namespace vostrel::test {

std::unique_ptr<ApiClient> clientFor(const fakes::SimulatedVenueBackend& backend,
                                     std::chrono::milliseconds timeout) {
    ApiClientOptions options;
    options.timeout = timeout;
    options.extraCaCertificates = {backend.certificateAuthority().caCertificate()};
    return std::make_unique<ApiClient>(backend.baseUrl(), backend.agentId(), backend.agentSecret(), options);
}

AgentConfig configFor(const fakes::SimulatedVenueBackend& backend, QList<PrinterBinding> bindings,
                      std::optional<QString> agentSecret) {
    AgentConfig::Fields fields = pairedFields(backend.baseUrl(), std::move(bindings));
    fields.agentId = backend.agentId();
    fields.agentSecret = agentSecret.value_or(backend.agentSecret());
    return AgentConfig(std::move(fields));
}

SimulatedVenue::SimulatedVenue(std::chrono::milliseconds clientTimeout)
    : backend(std::make_unique<fakes::SimulatedVenueBackend>()) {
    started = backend->start();
    api = clientFor(*backend, clientTimeout);
}

// The client goes first: it may still hold a connection to the backend.
SimulatedVenue::~SimulatedVenue() {
    api.reset();
}

} // namespace vostrel::test
