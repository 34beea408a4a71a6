// Every endpoint of the simulated agent API, and how a request finds its handler. A new endpoint is
// one line here and one handler in its domain's sim_<domain>_routes.cpp.
#include "simulated_venue_backend.h"

namespace vostrel::fakes {

const std::vector<SimulatedVenueBackend::Route>& SimulatedVenueBackend::_routes() {
    using B = SimulatedVenueBackend;
    constexpr SimAccess open = SimAccess::open;
    constexpr SimAccess agent = SimAccess::agent;
    constexpr SimBody raw = SimBody::raw;
    constexpr SimBody json = SimBody::json;
    // The first match wins: the venue-scoped float routes come before the paired agent's, whose
    // "/float/{id}/finish" would otherwise take "/float/venue/finish".
    static const std::vector<Route> routes = {
        // Jobs
        {"POST", "/api/agent/jobs/next", agent, raw, &B::_claimNext},
        {"GET", "/api/agent/jobs", agent, raw, &B::_getRecentJobs},
        {"POST", "/api/agent/jobs/offline-prints", agent, raw, &B::_reportOfflinePrints},
        {"POST", "/api/agent/jobs/{uuid}/complete", agent, raw, &B::_completeJob},
        {"POST", "/api/agent/jobs/{uuid}/fail", agent, raw, &B::_failJob},
        {"POST", "/api/agent/jobs/{uuid}/renew", agent, raw, &B::_renewJob},
        // Pairing
        {"GET", "/api/agent/discover/{key}", open, raw, &B::_discover},
        {"POST", "/api/agent/pair/init", open, raw, &B::_pairInit},
        {"GET", "/api/agent/pair/status", open, raw, &B::_pairStatus},
        {"POST", "/api/agent/revoke", agent, raw, &B::_revoke},
        // The venue by slug, for the POS pages
        {"GET", "/api/agent/venue/{venue}/settings", open, json, &B::_getVenueSettings},
        {"POST", "/api/agent/venue/{venue}/staff-pin", open, json, &B::_checkStaffPin},
        {"GET", "/api/agent/venues/{venue}/entry-options", open, json, &B::_getEntryOptions},
        {"POST", "/api/agent/sales/summary/venue/{venue}", open, json, &B::_getVenueSalesSummary},
        {"POST", "/api/agent/cash-machine/float/venue/{venue}", open, json, &B::_startVenueFloat},
        {"POST", "/api/agent/cash-machine/float/venue/{venue}/{id}/finish", open, json,
         &B::_finishVenueFloat},
        // Brand
        {"GET", "/api/agent/brand", open, raw, &B::_getBrand},
        // Releases of the agent (the download itself is served before the routes, with its faults)
        {"GET", "/download/agent", open, raw, &B::_latestRelease},
        {"GET", "/download/mirror/{name}", open, raw, &B::_mirrorDownload},
        // Heartbeat
        {"POST", "/api/agent/heartbeat", agent, json, &B::_heartbeat},
        // Diagnostics
        {"POST", "/api/agent/events", agent, json, &B::_postEvent},
        {"POST", "/api/agent/diagnostics/lines", agent, json, &B::_postDiagnosticLines},
        {"POST", "/api/agent/log-requests/{id}/upload", agent, json, &B::_uploadLog},
        // Venue
        {"GET", "/api/agent/venue_printers", agent, json, &B::_getVenuePrinters},
        {"PUT", "/api/agent/venue_printers", agent, json, &B::_putVenuePrinters},
        {"POST", "/api/agent/register_areas", agent, json, &B::_registerAreas},
        {"GET", "/api/agent/service_areas", agent, json, &B::_getServiceAreas},
        {"GET", "/api/agent/print_config", agent, json, &B::_getPrintConfig},
        {"PUT", "/api/agent/print_config/overrides", agent, json, &B::_putPrintOverrides},
        // Sales
        {"POST", "/api/agent/sales/summary", agent, json, &B::_getSalesSummary},
        // Cash float
        {"POST", "/api/agent/cash-machine/float", agent, json, &B::_startFloat},
        {"POST", "/api/agent/cash-machine/float/{id}/finish", agent, json, &B::_finishFloat},
    };
    return routes;
}

SimHttpResponse SimulatedVenueBackend::_route(const SimHttpRequest& request) {
    const QByteArray path = request.path();
    for (const Route& route : _routes()) {
        if (route.method != request.method) {
            continue;
        }
        std::optional<QMap<QByteArray, QString>> params = matchRoutePath(route.pattern, path);
        if (!params) {
            continue;
        }
        if (route.access == SimAccess::agent && !_authorised(request)) {
            return messageAnswer(401, "Unauthenticated.");
        }
        SimRouteCall call{request, SimJson::object(), std::move(*params)};
        if (route.body == SimBody::json) {
            // An upload's multipart body is the handler's to take apart.
            const bool multipart =
                request.header("Content-Type").value_or(QByteArray()).startsWith("multipart/");
            if (!request.body.isEmpty() && !multipart) {
                call.body = parseBody(request.body);
                if (call.body.is_discarded()) {
                    return messageAnswer(400, "Malformed JSON.");
                }
            }
        }
        return (this->*route.handle)(call);
    }
    return messageAnswer(404, "The route could not be found.");
}

} // namespace vostrel::fakes
