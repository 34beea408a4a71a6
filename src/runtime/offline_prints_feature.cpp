#include "runtime/offline_prints_feature.h"

#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/agent_runtime.h"
#include "shared/agent_exceptions.h"

namespace vostrel {

namespace {

QCoro::Task<> flushThrough(QPointer<ApiClient> api, std::shared_ptr<OfflinePrintOutbox> outbox) {
    if (!api || !outbox) {
        co_return;
    }
    auto flushing = outbox->flush([api](nlohmann::ordered_json prints) -> QCoro::Task<> {
        if (!api) {
            throw NetworkException(QStringLiteral("agent offline"));
        }
        auto reporting = JobsApi(*api).reportOfflinePrints(std::move(prints));
        co_await reporting;
    });
    co_await flushing;
}

} // namespace

OfflinePrintsFeature::OfflinePrintsFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

QCoro::Task<> OfflinePrintsFeature::flush() {
    return flushThrough(_runtime.apiClient(), _runtime.parts().outbox);
}

QCoro::Task<> OfflinePrintsFeature::flushForExit() {
    // Taken now: when the exit stops waiting, the runtime may go before this ends.
    QPointer<ApiClient> api = _runtime.apiClient();
    const std::shared_ptr<OfflinePrintOutbox> outbox = _runtime.parts().outbox;
    if (!api || !outbox) {
        co_return;
    }
    co_await outbox->flushEnded();
    co_await flushThrough(api, outbox);
}

} // namespace vostrel
