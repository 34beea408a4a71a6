// The sales summary behind a staff PIN, for the paired agent and by venue slug.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_getSalesSummary(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!_pinAccepted(body)) {
        return messageAnswer(422, "PIN was not accepted");
    }
    SimJson summary = _venue["sales_summary"];
    summary["from"] = body.value("from", "");
    summary["to"] = body.value("to", "");
    return jsonAnswer(200, summary);
}

SimHttpResponse SimulatedVenueBackend::_getVenueSalesSummary(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    if (!_pinAccepted(call.body)) {
        return messageAnswer(422, "PIN was not accepted");
    }
    return jsonAnswer(200, _venue["sales_summary"]);
}

} // namespace vostrel::fakes
