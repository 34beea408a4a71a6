// The heartbeat: kept as received, answered with whatever the test scripted plus the routing
// version the venue holds.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_heartbeat(const SimRouteCall& call) {
    SimJson beat = SimJson::object();
    beat["at"] = isoText(_now());
    beat["body"] = call.request.body.isEmpty() ? SimJson(nullptr) : call.body;
    _heartbeats.push_back(std::move(beat));
    SimJson answer = _heartbeatAnswer;
    if (!answer.contains("print_config_version")) {
        answer["print_config_version"] = _venue["print_config"]["version"];
    }
    return jsonAnswer(200, answer);
}

} // namespace vostrel::fakes
