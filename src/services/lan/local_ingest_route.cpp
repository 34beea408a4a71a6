/*
 * Maps a request's method and path to a route. OPTIONS on any path is a preflight and only GET
 * /local/health is health. Every other route needs POST, and any path under /lan/ goes to the LAN
 * route.
 */
#include "services/lan/local_ingest_route.h"

namespace vostrel {

LocalIngestRoute localIngestRouteFor(QByteArrayView method, QByteArrayView path) {
    if (method == "OPTIONS") {
        return LocalIngestRoute::preflight;
    }
    if (method == "GET" && path == "/local/health") {
        return LocalIngestRoute::health;
    }
    if (method != "POST") {
        return LocalIngestRoute::notFound;
    }
    if (path == "/local/print") {
        return LocalIngestRoute::print;
    }
    if (path.startsWith("/lan/")) {
        return LocalIngestRoute::lan;
    }
    if (path == "/glory/event") {
        return LocalIngestRoute::cashMachineEvent;
    }
    return LocalIngestRoute::notFound;
}

} // namespace vostrel
