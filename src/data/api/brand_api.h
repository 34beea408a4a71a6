#pragma once

#include "data/api/api_client.h"

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

namespace vostrel {

// The white-label brand the backend's platform shows; asked for with or without pairing, so a
// 401 or 403 is no revocation here.
class BrandApi {
public:
    explicit BrandApi(ApiClient& api)
        : _api(api) {}

    QCoro::Task<nlohmann::ordered_json> getBrand();

private:
    ApiClient& _api;
};

} // namespace vostrel
