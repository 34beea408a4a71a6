#pragma once

#include "config/agent_config.h"
#include "data/api/api_client.h"
#include "data/api/dtos/print_job_record_dto.h"

#include <QtCore/QList>

#include <qcoro/qcorotask.h>

namespace vostrel {

// The venue's recent print jobs for the print monitor, each fetch over a client of its own so a
// slow history never holds up the agent's job calls.
class JobMonitorService {
public:
    // options carries what every client of this service shares (extra trusted authorities); the
    // time limit is always 20 seconds.
    explicit JobMonitorService(ApiClientOptions options = {});

    QCoro::Task<QList<PrintJobRecordDto>> fetch(AgentConfig config);

private:
    ApiClientOptions _options;
};

} // namespace vostrel
