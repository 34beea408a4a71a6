#pragma once

#include "data/api/api_client.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

namespace vostrel {

// The one answer table of the posts a staff PIN guards: 422 is PinRejectedException, any other
// status but 200 a detailed NetworkException, and 200 a JSON object. Only authenticated calls
// read 401 and 403 as revoked credentials; the venue-scoped ones (POS-only mode, no pairing) read
// them like any other refusal.
QCoro::Task<nlohmann::ordered_json> pinGuardedPost(ApiClient& api, QString operation, QString path,
                                                   nlohmann::ordered_json request, bool authenticated);

} // namespace vostrel
