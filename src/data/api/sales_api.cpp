/*
 * Thin wrappers over pinGuardedPost. They return its task directly rather than awaiting it. The
 * venue-slug variant passes false, so 401 and 403 count as plain refusals.
 */
#include "data/api/sales_api.h"

#include "data/api/pin_guarded_post.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

// The paired form: authenticated, so 401 and 403 become AuthRevokedException.
QCoro::Task<Json> SalesApi::getSalesSummary(Json request) {
    return pinGuardedPost(_api, QStringLiteral("getSalesSummary"), QStringLiteral("/api/agent/sales/summary"),
                          std::move(request), true);
}

QCoro::Task<Json> SalesApi::getSalesSummaryForVenue(QString venue, Json request) {
    return pinGuardedPost(_api, QStringLiteral("getSalesSummaryForVenue"),
                          QStringLiteral("/api/agent/sales/summary/venue/") + encodePathSegment(venue),
                          std::move(request), false);
}

} // namespace vostrel
