#pragma once

#include "models/print_job.h"
#include "services/jobs/job_outcome.h"
#include "services/jobs/poll_health.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class ApiClient;
class Settlement;

enum class AgentLoopEvent { polling, jobReceived, jobCompleted, jobFailed, idle, networkError, authRevoked };

// The event's name as logs show it: "polling", "jobReceived"...
QString agentLoopEventName(AgentLoopEvent event);

// What the loop tells its owner; every member may be left empty. A callback that throws is logged
// and ignored.
struct AgentLoopCallbacks {
    std::function<void(AgentLoopEvent)> onEvent;
    std::function<void(const PrintJob&)> onJobCompleted;
    std::function<void(const PrintJob&, const QString& errorMessage)> onJobFailed;
    std::function<void()> onAuthRevoked;
    // Every claim the backend answered, with or without a job.
    std::function<void(const QDateTime& answeredAt)> onPollSucceeded;
    // The first answered claim after a failure streak.
    std::function<void(std::chrono::milliseconds pausedFor)> onPollResumed;
};

// Processes one claimed job to its outcome: the job processor in the product, a fake in tests.
using AgentLoopJobProcessor = std::function<QCoro::Task<JobOutcome>(PrintJob)>;
// Runs before every claim (the routing refresh when it is stale).
using AgentLoopBeforeClaimStep = std::function<QCoro::Task<>()>;

// The loop's running state, shared by the loop, its run and its handles, so that a handle stays
// usable after the loop is gone.
struct AgentLoopState;

// The owner's grip on a started loop. Stays safe to use after the loop has ended or been destroyed.
class AgentLoopHandle {
public:
    explicit AgentLoopHandle(std::shared_ptr<AgentLoopState> state);

    // The run ends at its next check; a claim in flight or a job being settled finishes first.
    void stop();
    // Ends the current sleep at once; nothing when the loop is not sleeping.
    void wake();
    // None when the loop is not running; zero between iterations (asleep); otherwise how long the
    // current claim or job has held the loop.
    std::optional<std::chrono::milliseconds> blockedFor() const;
    bool isRunning() const;
    // True while the run waits out its pause between claims.
    bool isAsleep() const;
    // Completes when the run has ended, however it ended.
    QCoro::Task<> done() const;

private:
    std::shared_ptr<AgentLoopState> _state;
};

// Asks the backend for the next print job again and again, hands each to the job processor and
// paces itself: at once after a job, every 1, 2 or 3 seconds when the venue is quiet, backing off
// to 15 seconds while the backend cannot be reached. Only revoked credentials end it by itself.
// Safe to destroy at any time, even while its run is still finishing: the run then ends without
// touching it (a job being processed goes on, and reports itself).
class AgentLoop {
public:
    static constexpr std::chrono::seconds kJobTimeout{120};

    AgentLoop(ApiClient* api, AgentLoopJobProcessor processJob, AgentLoopCallbacks callbacks = {},
              AgentLoopBeforeClaimStep beforeClaim = {},
              std::shared_ptr<Clock> clock = SystemClock::shared());
    ~AgentLoop();
    AgentLoop(const AgentLoop&) = delete;
    AgentLoop& operator=(const AgentLoop&) = delete;

    // The run begins on the next turn of the event loop. Throws std::logic_error "AgentLoop is
    // already running" while a run is on, including a stopped one that has not ended yet: two runs
    // would share one sleep and one iteration start.
    AgentLoopHandle start();
    AgentLoopHandle handle() const;

    // How long an idle loop sleeps, from the time since its last job.
    static std::chrono::milliseconds idleSleep(std::chrono::milliseconds sinceLastJob);

private:
    struct SettleState;
    enum class Settled { finished, putAside };

    QCoro::Task<> _runToEnd(std::shared_ptr<AgentLoopState> state);
    QCoro::Task<> _run(std::shared_ptr<AgentLoopState> state);
    QCoro::Task<> _beforeClaimStep();
    QCoro::Task<Settled> _settleWithinCap(PrintJob job);
    QCoro::Task<> _settle(PrintJob job, std::shared_ptr<SettleState> settle);
    static QCoro::Task<> _sleep(std::shared_ptr<AgentLoopState> state, std::chrono::milliseconds duration);
    std::chrono::milliseconds _recordFailure(const std::exception& error);
    // False when a listener destroyed the loop: the caller must not touch it any more.
    bool _notify(AgentLoopEvent event);

    QPointer<ApiClient> _api;
    AgentLoopJobProcessor _processJob;
    AgentLoopCallbacks _callbacks;
    AgentLoopBeforeClaimStep _beforeClaim;
    std::shared_ptr<Clock> _clock;
    PollHealth _health;
    std::shared_ptr<AgentLoopState> _state;
    LifeToken _life;
};

} // namespace vostrel
