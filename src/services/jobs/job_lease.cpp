/*
 * Keeps one claimed job's claim alive while it prints, and decides at the fence whether printing
 * may go ahead. A timer loop wakes every kRenewInterval and asks for a renew. All renew requests
 * share one in-flight Settlement, so concurrent callers join a single backend call. Each answer
 * either extends endsAt, marks the lease lost, or turns renewing off for good. All mutable data
 * sits in the shared State, so the timer and renew coroutines keep it alive after the JobLease
 * handle is destroyed.
 */
#include "services/jobs/job_lease.h"

#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"

namespace vostrel {

// Shared by the handle, the timer loop and every renew coroutine; each holds a shared_ptr to it.
struct JobLease::State {
    PrintJob job;
    Renew renew;
    std::shared_ptr<Clock> clock;
    // Moves only forward on a renew (see renewOnce); adopt sets it afresh for a newer claim.
    QDateTime endsAt;
    bool stopped = false;
    bool noRenew = false;
    // Once set, fence throws with this text; only adopt clears it.
    std::optional<QString> lostReason;
    // Set while one renew runs, so later callers wait on the same settlement instead of starting a
    // second call.
    std::shared_ptr<Settlement> renewInFlight;
    // fence compares this count before and after its own renew to tell whether the server
    // confirmed the claim.
    int renewals = 0;
    bool timerRunning = false;
    // A timer loop that wakes under another generation has been cancelled.
    quint64 timerGeneration = 0;

    // Bumping the generation ends a loop that is asleep now, even if start sets timerRunning again
    // before it wakes. For example, a loop started under 0 wakes after a cancel has made it 1 and
    // a restart runs under 1: it sees 1 != 0 and returns.
    void cancelTimer() {
        timerRunning = false;
        ++timerGeneration;
    }

    // Permanent: start refuses to run again once stopped is set.
    void stop() {
        stopped = true;
        cancelTimer();
    }

    [[noreturn]] void throwLost() const {
        throw LeaseLostException(QStringLiteral("Not printed: ") + lostReason.value_or(QString()));
    }
};

namespace {

using State = JobLease::State;

// Does nothing without a claim token, once the lease is lost, or once the server has said it has
// no renew. uuid and token are copied before the await because adopt may replace state->job
// meanwhile.
QCoro::Task<> renewOnce(std::shared_ptr<State> state) {
    if (!state->job.claimToken || state->lostReason || state->noRenew) {
        co_return;
    }
    // Taken before the call, so the new end counts from the request, not the answer. Requested at
    // 10:00:00 with leaseSeconds 90, endsAt becomes 10:01:30 even if the answer arrives at
    // 10:00:05.
    const QDateTime requestedAt = state->clock->now();
    const QString uuid = state->job.uuid;
    const QString token = *state->job.claimToken;
    LeaseRenewalResult result;
    try {
        auto renewing = state->renew(uuid, token);
        result = co_await std::move(renewing);
    } catch (const AuthRevokedException&) {
        co_return;
    } catch (const std::exception& error) {
        // The lease is left as it was; fence then decides by the time that remains.
        logWarning(QStringLiteral("Lease renew for ") + uuid + QStringLiteral(" got no answer"), error);
        co_return;
    }
    // The job was claimed again while this renew was out: its answer speaks of a claim we no
    // longer print under, and the newer claim must not be lost or extended by it.
    if (state->job.claimToken != token) {
        co_return;
    }
    switch (result.renewal) {
    case LeaseRenewal::renewed: {
        ++state->renewals;
        const QDateTime endsAt =
            requestedAt.addSecs(result.leaseSeconds.value_or(JobLease::kDefaultRenewedSeconds));
        // A late answer with a shorter lease never pulls the end back.
        if (endsAt > state->endsAt) {
            state->endsAt = endsAt;
        }
        break;
    }
    // Both answers mean this device may no longer print the job: the lease is marked lost and its
    // timer stops, so every later fence throws.
    case LeaseRenewal::superseded:
    case LeaseRenewal::alreadyPrinted:
        state->lostReason = result.renewal == LeaseRenewal::alreadyPrinted
                                ? QStringLiteral("the job was already printed on another device")
                                : QStringLiteral("another claim holds the job now");
        logWarning(QStringLiteral("Lease of ") + uuid + QStringLiteral(" lost: ") + *state->lostReason);
        state->stop();
        break;
    // Nothing changes; fence falls back to the remaining time.
    case LeaseRenewal::unknown:
        break;
    // Renewing is off for good and the timer is cancelled, but the lease is not stopped; fence
    // then passes without asking.
    case LeaseRenewal::unsupported:
        state->noRenew = true;
        logInfo(QStringLiteral("This server has no lease renew; job ") + uuid +
                QStringLiteral(" prints without a fence"));
        state->cancelTimer();
        break;
    }
}

// Clears renewInFlight before settling, so a waiter woken by settle that asks again starts a fresh
// renew rather than finding this finished one. The identity check leaves a newer settlement in
// place.
QCoro::Task<> runRenew(std::shared_ptr<State> state, std::shared_ptr<Settlement> settlement) {
    auto renewing = renewOnce(state);
    co_await std::move(renewing);
    if (state->renewInFlight == settlement) {
        state->renewInFlight.reset();
    }
    settlement->settle();
}

// Starts a renew only when none is out; either way it waits for that one renew to end.
QCoro::Task<> renewNowWith(std::shared_ptr<State> state) {
    std::shared_ptr<Settlement> settlement = state->renewInFlight;
    if (!settlement) {
        settlement = std::make_shared<Settlement>();
        state->renewInFlight = settlement;
        // Runs by itself: every caller only waits for its end.
        runRenew(state, settlement);
    }
    auto waiting = waitSettled(settlement);
    co_await std::move(waiting);
}

// Sleeps first, so the first renew comes kRenewInterval (15 s) after start. The renew is not
// awaited: the loop sleeps again while it runs, and a tick that arrives while it is still out
// joins it.
QCoro::Task<> runTimer(std::shared_ptr<State> state, quint64 generation) {
    while (true) {
        auto sleeping = state->clock->sleep(JobLease::kRenewInterval);
        co_await std::move(sleeping);
        if (state->stopped || !state->timerRunning || state->timerGeneration != generation) {
            co_return;
        }
        renewNowWith(state);
    }
}

// Negative once endsAt has passed.
qint64 remainingMs(const State& state) {
    return state.clock->now().msecsTo(state.endsAt);
}

} // namespace

JobLease::JobLease(PrintJob job, Renew renew, std::shared_ptr<Clock> clock)
    : _state(std::make_shared<State>()) {
    // Must run before job and clock are moved into the state below. A claim without leaseSeconds
    // gets 45 s.
    _state->endsAt = clock->now().addSecs(job.leaseSeconds.value_or(kDefaultLeaseSeconds));
    _state->job = std::move(job);
    _state->renew = std::move(renew);
    _state->clock = std::move(clock);
}

// Stops the timer loop at its next wake; the state lives on as long as a coroutine still holds it.
JobLease::~JobLease() {
    _state->stop();
}

// A second call while the timer runs, or any call after stop, does nothing.
void JobLease::start() {
    if (_state->stopped || _state->timerRunning) {
        return;
    }
    _state->timerRunning = true;
    runTimer(_state, _state->timerGeneration);
}

void JobLease::stop() {
    _state->stop();
}

QCoro::Task<> JobLease::renewNow() {
    return renewNowWith(_state);
}

// The local copy keeps the state alive if the handle is destroyed during the await. Example: 4 s
// left and the renew answers unknown, so renewals is unchanged and 4000 < 5000 makes the lease
// lost and throws. With 6 s left, it passes.
QCoro::Task<> JobLease::fence() {
    const std::shared_ptr<State> state = _state;
    if (state->lostReason) {
        state->throwLost();
    }
    if (state->noRenew) {
        co_return;
    }
    const int renewalsBefore = state->renewals;
    auto renewing = renewNowWith(state);
    co_await std::move(renewing);
    if (state->lostReason) {
        state->throwLost();
    }
    // Passes when this renew found renewing unsupported, when a renewal was counted, or when at
    // least kFenceMargin is left.
    if (state->noRenew || state->renewals > renewalsBefore ||
        remainingMs(*state) >= std::chrono::milliseconds(kFenceMargin).count()) {
        co_return;
    }
    state->lostReason = QStringLiteral("the lease ran out and the server could not confirm it");
    state->stop();
    state->throwLost();
}

// A claim without a token, or with the token already held, changes nothing. stopped and noRenew
// keep their values, so a stopped lease does not start renewing again.
void JobLease::adopt(const PrintJob& claimed) {
    if (!claimed.claimToken || claimed.claimToken == _state->job.claimToken) {
        return;
    }
    _state->job = _state->job.withClaim(claimed);
    _state->lostReason.reset();
    _state->endsAt = _state->clock->now().addSecs(claimed.leaseSeconds.value_or(kDefaultLeaseSeconds));
}

std::chrono::milliseconds JobLease::remaining() const {
    return std::chrono::milliseconds(remainingMs(*_state));
}

const PrintJob& JobLease::job() const {
    return _state->job;
}

bool JobLease::isStopped() const {
    return _state->stopped;
}

bool JobLease::hasNoRenew() const {
    return _state->noRenew;
}

const std::optional<QString>& JobLease::lostReason() const {
    return _state->lostReason;
}

int JobLease::renewals() const {
    return _state->renewals;
}

} // namespace vostrel
