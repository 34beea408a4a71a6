#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/job_fail_request_dto.h"
#include "data/api/dtos/print_job_record_dto.h"
#include "data/api/lease_renewal.h"
#include "models/print_job.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The print jobs of this agent: claiming, reporting and renewing them, the prints made without the
// backend, and the venue's recent history. 401 and 403 are AuthRevokedException throughout.
class JobsApi {
public:
    explicit JobsApi(ApiClient& api)
        : _api(api) {}

    // The next job for this agent, none when there is none. Waits the long limit.
    QCoro::Task<std::optional<PrintJob>> claimNextJob();
    QCoro::Task<> completeJob(QString jobId);
    // True when the backend says another claim had already superseded ours.
    QCoro::Task<bool> completeClaimedJob(QString jobId, QString claimToken);
    QCoro::Task<> failJob(QString jobId, QString errorMessage);
    // False when the claim is no longer ours and nothing changed.
    QCoro::Task<bool> failClaimedJob(QString jobId, JobFailRequestDto failure);
    // Never throws for a lost or late answer (that is an unknown renewal); only revoked credentials.
    QCoro::Task<LeaseRenewalResult> renewJob(QString jobId, QString claimToken);

    // Prints this PC made without the backend (offline print report forms); an empty list sends
    // nothing.
    QCoro::Task<> reportOfflinePrints(nlohmann::ordered_json prints);
    QCoro::Task<QList<PrintJobRecordDto>> getRecentJobs();

private:
    ApiClient& _api;
};

} // namespace vostrel
