/*
 * Sends one heartbeat POST through the shared ApiClient, with that client's normal timeout, and
 * hands back the answer's JSON object or an empty object.
 */
#include "data/api/heartbeat_api.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

} // namespace

QCoro::Task<Json> HeartbeatApi::heartbeat(std::optional<Json> body) {
    std::optional<QByteArray> bytes;
    if (body) {
        bytes = jsonBody(*body);
    }
    auto call = _api.send("POST", QStringLiteral("/api/agent/heartbeat"), bytes, _api.timeout());
    const HttpAnswer answer = co_await call;
    // Checked before the status, so a revoked agent throws instead of getting the empty answer
    // that every other non-200 status gives.
    answer.throwIfAuthRevoked();
    if (answer.status != 200) {
        co_return Json::object();
    }
    // A 200 whose body is not a JSON object is also treated as an empty answer.
    co_return answer.jsonMap().value_or(Json::object());
}

} // namespace vostrel
