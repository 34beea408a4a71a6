// The venue calls the POS pages make by venue slug, without credentials: settings, the staff PIN
// check and the self-order kiosk switch.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_getVenueSettings(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    return jsonAnswer(200, _venue["venue"]);
}

SimHttpResponse SimulatedVenueBackend::_checkStaffPin(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    const SimJson& body = call.body;
    for (const SimJson& staff : _venue["staff"]) {
        if (body.contains("pin") && staff["pin"] == body["pin"]) {
            return jsonAnswer(200, SimJson{{"name", staff["name"]}});
        }
    }
    return messageAnswer(422, "PIN was not accepted");
}

SimHttpResponse SimulatedVenueBackend::_getEntryOptions(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    return jsonAnswer(200, SimJson{{"self_order_kiosk_enabled", _venue["self_order_kiosk_enabled"]}});
}

} // namespace vostrel::fakes
