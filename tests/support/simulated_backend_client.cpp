#include "support/simulated_backend_client.h"

#include "simulated_venue_backend.h"

namespace vostrel::test {

std::unique_ptr<ApiClient> clientFor(const fakes::SimulatedVenueBackend& backend,
                                     std::chrono::milliseconds timeout) {
    ApiClientOptions options;
    options.timeout = timeout;
    options.extraCaCertificates = {backend.certificateAuthority().caCertificate()};
    return std::make_unique<ApiClient>(backend.baseUrl(), backend.agentId(), backend.agentSecret(), options);
}

} // namespace vostrel::test
