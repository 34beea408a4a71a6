#include "runtime/print_routing_feature.h"

#include "data/api/api_client.h"
#include "runtime/agent_runtime.h"
#include "services/printing/print_config_store.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"
#include "shared/logger.h"

namespace vostrel {

PrintRoutingFeature::PrintRoutingFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

void PrintRoutingFeature::sync() {
    ApiClient* api = _runtime.apiClient();
    if (api && api != _loadedThrough) {
        _loadedThrough = api;
        detach(reloadThrough(api));
    }
}

QCoro::Task<> PrintRoutingFeature::reloadThrough(QPointer<ApiClient> api) {
    if (!api) {
        co_return;
    }
    try {
        auto reloading = _runtime.routing().reload(*api);
        co_await reloading;
    } catch (const AuthRevokedException&) {
        // The loop's claim learns of it too, and clears the pairing once.
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Print routing reload failed"), error);
    }
}

QCoro::Task<> PrintRoutingFeature::refreshIfStale() {
    QPointer<ApiClient> api = _runtime.apiClient();
    if (!api) {
        co_return;
    }
    try {
        auto refreshing = _runtime.routing().refreshIfStale(*api);
        co_await refreshing;
    } catch (const AuthRevokedException&) {
        // The claim that follows reports it.
    }
}

} // namespace vostrel
