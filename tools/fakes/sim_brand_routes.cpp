// The platform's brand, open to anyone.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_getBrand(const SimRouteCall&) {
    return jsonAnswer(200, _venue["brand"]);
}

} // namespace vostrel::fakes
