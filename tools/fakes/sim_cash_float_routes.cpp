// Cash machine floats behind a staff PIN, for the paired agent and by venue slug: a start gets an
// id, a finish is kept with the start it names.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

SimHttpResponse SimulatedVenueBackend::_startFloat(const SimRouteCall& call) {
    if (!_pinAccepted(call.body)) {
        return messageAnswer(422, "PIN was not accepted");
    }
    const QString id = QStringLiteral("float-%1").arg(_nextFloat++);
    _floats.push_back({{"uuid", id.toStdString()}, {"start", call.body}, {"finish", nullptr}});
    return jsonAnswer(200, SimJson{{"uuid", id.toStdString()}, {"operator_name", "Ayu"}});
}

SimHttpResponse SimulatedVenueBackend::_finishFloat(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!_pinAccepted(body)) {
        return messageAnswer(422, "PIN was not accepted");
    }
    const std::string id = call.param("id").toStdString();
    for (SimJson& record : _floats) {
        if (record["uuid"] == id) {
            record["finish"] = body;
            return jsonAnswer(200, SimJson{{"uuid", id}, {"status", body.value("status", "")}});
        }
    }
    return messageAnswer(404, "No such float.");
}

SimHttpResponse SimulatedVenueBackend::_startVenueFloat(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    return _startFloat(call);
}

SimHttpResponse SimulatedVenueBackend::_finishVenueFloat(const SimRouteCall& call) {
    if (!_servesVenue(call)) {
        return messageAnswer(404, "Venue not found.");
    }
    return _finishFloat(call);
}

} // namespace vostrel::fakes
