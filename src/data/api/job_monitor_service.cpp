#include "data/api/job_monitor_service.h"

#include "data/api/jobs_api.h"

namespace vostrel {

JobMonitorService::JobMonitorService(ApiClientOptions options)
    : _options(std::move(options)) {
    _options.timeout = std::chrono::seconds(20);
}

QCoro::Task<QList<PrintJobRecordDto>> JobMonitorService::fetch(AgentConfig config) {
    auto client =
        std::make_unique<ApiClient>(config.serverUrl(), config.agentId(), config.agentSecret(), _options);
    // The client is closed on both roads; the error, if any, goes on to the caller.
    try {
        auto call = JobsApi(*client).getRecentJobs();
        QList<PrintJobRecordDto> jobs = co_await call;
        client->close();
        co_return jobs;
    } catch (...) {
        client->close();
        throw;
    }
}

} // namespace vostrel
