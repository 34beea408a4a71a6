// The venue as a paired agent sees it: printers and bindings, service areas and the agent's
// registration for them, and the print routing with per-device overrides.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

// The sections are answered as stored. A section the venue lacks is added to it as null by
// operator[] and answered as null.
SimHttpResponse SimulatedVenueBackend::_getVenuePrinters(const SimRouteCall&) {
    SimJson answer = SimJson::object();
    answer["bindings"] = _venue["bindings"];
    answer["device_printers"] = _venue["device_printers"];
    answer["secondary_display"] = _venue["secondary_display"];
    return jsonAnswer(200, answer);
}

// The sent list replaces all stored bindings. One binding without service_area_id rejects the
// whole request with 422 before anything is stored. Each binding gets delivery_mode "agent", the
// same updated_at and the configured agent id, overwriting any values that were sent.
SimHttpResponse SimulatedVenueBackend::_putVenuePrinters(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!body.contains("bindings") || !body["bindings"].is_array()) {
        return messageAnswer(422, "The bindings field is required.");
    }
    const QDateTime now = _now();
    SimJson stored = SimJson::array();
    // Each binding is taken by value so the stamps change the copy, not the request body.
    for (SimJson binding : body["bindings"]) {
        if (!binding.is_object() || !binding.contains("service_area_id")) {
            return messageAnswer(422, "Each binding needs a service_area_id.");
        }
        binding["delivery_mode"] = "agent";
        binding["updated_at"] = isoText(now);
        binding["updated_by_agent_uuid"] = _options.agentId.toStdString();
        stored.push_back(std::move(binding));
    }
    _venue["bindings"] = stored;
    return jsonAnswer(200, SimJson{{"bindings", stored}});
}

// Ids are compared by JSON equality, so 5 and "5" differ. Every area with an equal id is
// registered, which means duplicate areas appear twice. An id with no area goes to skipped with
// reason "removed" and to stale as text.
SimHttpResponse SimulatedVenueBackend::_registerAreas(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!body.contains("service_area_ids") || !body["service_area_ids"].is_array()) {
        return messageAnswer(422, "The service area ids field is required.");
    }
    SimJson registered = SimJson::array();
    SimJson skipped = SimJson::array();
    SimJson stale = SimJson::array();
    for (const SimJson& id : body["service_area_ids"]) {
        bool found = false;
        for (const SimJson& area : _venue["service_areas"]) {
            if (area["id"] == id) {
                registered.push_back(area);
                found = true;
            }
        }
        if (!found) {
            skipped.push_back({{"id", id}, {"name", ""}, {"reason", "removed"}});
            stale.push_back(id.is_string() ? id.get<std::string>() : id.dump());
        }
    }
    // The whole body is stored, ids without an area included.
    _venue["registration"] = body;
    return jsonAnswer(
        200, SimJson{{"registered", registered}, {"skipped", skipped}, {"stale_service_area_ids", stale}});
}

SimHttpResponse SimulatedVenueBackend::_getServiceAreas(const SimRouteCall&) {
    return jsonAnswer(200, SimJson{{"service_areas", _venue["service_areas"]}, {"venue", _venue["venue"]}});
}

SimHttpResponse SimulatedVenueBackend::_getPrintConfig(const SimRouteCall&) {
    return jsonAnswer(200, SimJson{{"data", _venue["print_config"]}});
}

// This device's overrides replace its earlier ones; a choice without a printer only clears.
SimHttpResponse SimulatedVenueBackend::_putPrintOverrides(const SimRouteCall& call) {
    const SimJson& body = call.body;
    if (!_pinAccepted(body)) {
        return messageAnswer(422, "PIN was not accepted");
    }
    if (!body.contains("overrides") || !body["overrides"].is_array()) {
        return messageAnswer(422, "The overrides field is required.");
    }
    SimJson& config = _venue["print_config"];
    SimJson routes = SimJson::array();
    // Keeps every route except this agent's own device-scoped ones. A route without a scope counts
    // as global, so it is kept, as are other agents' overrides.
    for (const SimJson& route : config["routes"]) {
        if (route.value("scope", "global") != "device" ||
            route.value("agent_id", "") != _options.agentId.toStdString()) {
            routes.push_back(route);
        }
    }
    for (const SimJson& choice : body["overrides"]) {
        if (choice.value("printer_id", SimJson(nullptr)).is_null()) {
            continue;
        }
        const auto text = [](const SimJson& value) {
            return value.is_string() ? value.get<std::string>() : value.dump();
        };
        // Ids are stored as text, so a printer_id of 3 becomes "3". The role defaults to
        // "receipt", and no backup printer is set.
        routes.push_back({{"service_area_id", text(choice["service_area_id"])},
                          {"role", choice.value("role", "receipt")},
                          {"scope", "device"},
                          {"agent_id", _options.agentId.toStdString()},
                          {"printer_id", text(choice["printer_id"])},
                          {"backup_printer_id", nullptr}});
    }
    config["routes"] = routes;
    // The version rises on every accepted request, even when the routes come out unchanged.
    // get<int> needs the stored version to be a number.
    config["version"] = config["version"].get<int>() + 1;
    return jsonAnswer(200, SimJson{{"data", config}});
}

} // namespace vostrel::fakes
