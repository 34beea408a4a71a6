#pragma once

#include "data/api/lease_renewal.h"
#include "models/print_job.h"
#include "shared/clock.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

// Keeps one claimed job's claim alive while it prints, and is the last check before its first byte
// goes out: a job whose claim has passed to someone else must not print here.
//
// The state lives apart from the handle, shared with the timer and any renew in flight, so that a
// lease dropped while its renew still waits for the backend is never touched after it is gone.
class JobLease {
public:
    using Renew = std::function<QCoro::Task<LeaseRenewalResult>(QString jobUuid, QString claimToken)>;

    static constexpr std::chrono::seconds kRenewInterval{15};
    static constexpr std::chrono::seconds kFenceMargin{5};
    // A claim that does not say how long it lasts.
    static constexpr int kDefaultLeaseSeconds = 45;
    // A renewal that does not say how long it extends the claim.
    static constexpr int kDefaultRenewedSeconds = 90;

    JobLease(PrintJob job, Renew renew, std::shared_ptr<Clock> clock);
    ~JobLease();
    JobLease(const JobLease&) = delete;
    JobLease& operator=(const JobLease&) = delete;

    // Renews every kRenewInterval until stopped.
    void start();
    // Never stops a send in progress: only the fence can keep bytes from going out.
    void stop();
    // Joins the renew in flight, or starts one. Never throws.
    QCoro::Task<> renewNow();
    // Passes while the claim still holds, else throws LeaseLostException. For the printer client,
    // right before the first byte.
    QCoro::Task<> fence();
    // The same job was claimed again while it prints: the print goes on under the newer claim.
    void adopt(const PrintJob& claimed);

    std::chrono::milliseconds remaining() const;
    const PrintJob& job() const;
    bool isStopped() const;
    bool hasNoRenew() const;
    const std::optional<QString>& lostReason() const;
    int renewals() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace vostrel
