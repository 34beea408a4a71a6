/*
 * Sends one PIN-guarded POST and turns its answer into a result or an exception. The order of
 * checks matters: with authenticated set, a 401 or 403 becomes revoked credentials before the 422
 * PIN check and the catch-all can see it.
 */
#include "data/api/pin_guarded_post.h"

namespace vostrel {

QCoro::Task<nlohmann::ordered_json> pinGuardedPost(ApiClient& api, QString operation, QString path,
                                                   nlohmann::ordered_json request, bool authenticated) {
    auto call = api.send("POST", path, jsonBody(request), api.timeout());
    const HttpAnswer answer = co_await call;
    if (authenticated) {
        answer.throwIfAuthRevoked();
    }
    if (answer.status == 422) {
        answer.throwPinRejected();
    }
    if (answer.status != 200) {
        answer.throwDetailed(operation);
    }
    co_return answer.object();
}

} // namespace vostrel
