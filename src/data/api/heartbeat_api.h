#pragma once

#include "data/api/api_client.h"

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The agent's regular sign of life, whose answer carries the backend's commands.
class HeartbeatApi {
public:
    explicit HeartbeatApi(ApiClient& api)
        : _api(api) {}

    // body none sends no body. Never fails on an unexpected status or an unreadable answer: that
    // is an empty answer (no commands), so the heartbeat's cadence goes on. Only 401/403 throw.
    QCoro::Task<nlohmann::ordered_json> heartbeat(std::optional<nlohmann::ordered_json> body);

private:
    ApiClient& _api;
};

} // namespace vostrel
