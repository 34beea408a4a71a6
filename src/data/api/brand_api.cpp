#include "data/api/brand_api.h"

namespace vostrel {

QCoro::Task<nlohmann::ordered_json> BrandApi::getBrand() {
    auto call = _api.send("GET", QStringLiteral("/api/agent/brand"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        answer.throwUnexpected(QStringLiteral("getBrand"));
    }
    co_return answer.object();
}

} // namespace vostrel
