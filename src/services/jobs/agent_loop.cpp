/*
 * Runs the claim-and-print loop as a coroutine on the Qt event loop. start schedules _runToEnd,
 * which wraps _run and, however _run ends, clears the shared AgentLoopState and settles its done
 * settlement; handles read and poke that same state. Each iteration runs the before-claim step,
 * claims a job, records poll health, settles any job within kJobTimeout through _settleWithinCap
 * and _settle, then sleeps in _sleep for an idle or backoff pause that a handle's wake can cut
 * short. A LifeToken watch is checked after every await and listener call, so a run outliving its
 * loop returns without touching members.
 */
#include "services/jobs/agent_loop.h"

#include "data/api/api_client.h"
#include "data/api/dtos/job_fail_request_dto.h"
#include "data/api/jobs_api.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "shared/logger.h"
#include "shared/transport_errors.h"

#include <QtCore/QTimer>

#include <stdexcept>

namespace vostrel {

// running is what stop clears and the loop checks; runOn stays true until _runToEnd finishes, so
// start can refuse a second run; iterationStart is set while a claim or job holds the loop; wake
// is the current sleep's settlement and done the current run's.
struct AgentLoopState {
    std::shared_ptr<Clock> clock;
    bool running = false;
    // From start until the run has ended, which may be a while after a stop.
    bool runOn = false;
    std::optional<QDateTime> iterationStart;
    std::shared_ptr<Settlement> wake;
    std::shared_ptr<Settlement> done;
};

// Held through a shared_ptr by both _settleWithinCap and _settle, so the processing can still
// write it after the cap has passed and the waiter has moved on.
struct AgentLoop::SettleState {
    // Settled when the job is settled or when the job timeout passes, whichever comes first.
    std::shared_ptr<Settlement> ended = std::make_shared<Settlement>();
    // Set by _settle when it ends; still false after the wait means the cap passed first.
    bool finished = false;
    bool putAside = false;
};

namespace {

constexpr std::chrono::seconds kShortIdleWindow{120};
constexpr std::chrono::seconds kLongIdleWindow{600};

// Calls a listener with a copy of it, so that a listener that destroys the loop does not destroy
// itself while it runs.
template <typename Function, typename... Args>
void callSafely(const QString& name, Function listener, const Args&... args) {
    // An empty std::function is skipped, as every callback member may be left empty.
    if (!listener) {
        return;
    }
    const QString message = QStringLiteral("Agent loop listener ") + name + QStringLiteral(" threw");
    try {
        listener(args...);
    } catch (const std::exception& error) {
        logError(message, error);
    } catch (...) {
        logError(message, QStringLiteral("unknown error"));
    }
}

// The error as an std::exception for the logger and the reason text.
template <typename Use>
void withError(const std::exception_ptr& failure, const Use& use) {
    try {
        // Rethrowing lets the held exception be caught by type; anything not derived from
        // std::exception becomes a runtime_error reading "unknown error".
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        use(error);
    } catch (...) {
        use(std::runtime_error("unknown error"));
    }
}

QString errorMessage(const std::exception& error) {
    // An AgentException's own message is preferred over what().
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return agent->message();
    }
    return QString::fromUtf8(error.what());
}

// Failures of the way to the backend say all in their message; a stack adds nothing.
bool isPlainNetworkFailure(const std::exception& error) {
    return dynamic_cast<const HttpClientError*>(&error) != nullptr ||
           dynamic_cast<const NetworkException*>(&error) != nullptr;
}

// The processor raised instead of reporting: the backend must still hear that the job failed, or
// it would wait for the lease to lapse and hand the job out again.
QCoro::Task<> reportFailureAsSafetyNet(QPointer<ApiClient> api, PrintJob job, QString message) {
    try {
        // The QPointer is null once the ApiClient is gone; the throw lands in the catch below and
        // is only logged.
        if (api.isNull()) {
            throw HttpClientError(QStringLiteral("The backend client is closed"));
        }
        // Without a claim token the plain failJob call is used; with one, the claimed-job call
        // carries the token, failure code "other" and uncertain set to false.
        if (!job.claimToken) {
            auto report = JobsApi(*api).failJob(job.uuid, message);
            co_await report;
        } else {
            JobFailRequestDto failure;
            failure.errorMessage = message;
            failure.claimToken = job.claimToken;
            failure.failureCode = QStringLiteral("other");
            failure.uncertain = false;
            auto report = JobsApi(*api).failClaimedJob(job.uuid, failure);
            co_await report;
        }
    } catch (const std::exception& error) {
        // A failed report is logged and not retried.
        logWarning(QStringLiteral("Safety-net /fail also failed for ") + job.uuid, error);
    }
}

} // namespace

QString agentLoopEventName(AgentLoopEvent event) {
    switch (event) {
    case AgentLoopEvent::polling:
        return QStringLiteral("polling");
    case AgentLoopEvent::jobReceived:
        return QStringLiteral("jobReceived");
    case AgentLoopEvent::jobCompleted:
        return QStringLiteral("jobCompleted");
    case AgentLoopEvent::jobFailed:
        return QStringLiteral("jobFailed");
    case AgentLoopEvent::idle:
        return QStringLiteral("idle");
    case AgentLoopEvent::networkError:
        return QStringLiteral("networkError");
    case AgentLoopEvent::authRevoked:
        return QStringLiteral("authRevoked");
    }
    // Reached only for a value outside the enum's listed members.
    return QStringLiteral("unknown");
}

AgentLoopHandle::AgentLoopHandle(std::shared_ptr<AgentLoopState> state)
    : _state(std::move(state)) {
}

void AgentLoopHandle::stop() {
    // Clearing running before waking lets a sleeping run see the stop as soon as it resumes; a run
    // busy claiming or settling sees it at the while check.
    _state->running = false;
    wake();
}

void AgentLoopHandle::wake() {
    // wake is null outside a sleep, so this does nothing then.
    if (_state->wake) {
        _state->wake->settle();
    }
}

std::optional<std::chrono::milliseconds> AgentLoopHandle::blockedFor() const {
    if (!_state->running) {
        return std::nullopt;
    }
    if (!_state->iterationStart) {
        return std::chrono::milliseconds(0);
    }
    // Example: iteration started at 10:00:00.000 and now is 10:00:04.500 gives 4500 ms; a clock
    // stepping back gives 0, never a negative value.
    return std::chrono::milliseconds(
        std::max<qint64>(0, _state->iterationStart->msecsTo(_state->clock->now())));
}

bool AgentLoopHandle::isRunning() const {
    return _state->running;
}

bool AgentLoopHandle::isAsleep() const {
    // In this code only _sleep sets wake, and it is reset when the sleep or the run ends, so a set
    // wake on a running loop means it is asleep.
    return _state->running && _state->wake != nullptr;
}

QCoro::Task<> AgentLoopHandle::done() const {
    std::shared_ptr<Settlement> done = _state->done;
    // No run was ever started, so there is nothing to wait for.
    if (!done) {
        co_return;
    }
    auto wait = waitSettled(done);
    co_await wait;
}

AgentLoop::AgentLoop(ApiClient* api, AgentLoopJobProcessor processJob, AgentLoopCallbacks callbacks,
                     AgentLoopBeforeClaimStep beforeClaim, std::shared_ptr<Clock> clock)
    : _api(api)
    , _processJob(std::move(processJob))
    , _callbacks(std::move(callbacks))
    , _beforeClaim(std::move(beforeClaim))
    , _clock(std::move(clock))
    , _state(std::make_shared<AgentLoopState>()) {
    // Handles hold only the state, so the clock is copied there for blockedFor.
    _state->clock = _clock;
}

AgentLoop::~AgentLoop() {
    // Before the wake: the run may resume inside it, and must find the loop gone.
    _life.end();
    _state->running = false;
    if (_state->wake) {
        _state->wake->settle();
    }
}

AgentLoopHandle AgentLoop::start() {
    if (_state->running || _state->runOn) {
        throw std::logic_error("AgentLoop is already running");
    }
    _state->running = true;
    _state->runOn = true;
    // A fresh settlement per run, so done() waits on this run and not an earlier one.
    _state->done = std::make_shared<Settlement>();
    std::shared_ptr<AgentLoopState> state = _state;
    // The state is captured apart from this, so a loop destroyed before the deferred call still
    // clears the flags and settles done for its handles.
    QTimer::singleShot(0, [this, state, alive = _life.watch()] {
        if (!alive) {
            state->running = false;
            state->runOn = false;
            state->done->settle();
            return;
        }
        // Left to end by itself; the done signal tells when it has.
        QCoro::Task<> run = _runToEnd(state);
    });
    return AgentLoopHandle(_state);
}

AgentLoopHandle AgentLoop::handle() const {
    return AgentLoopHandle(_state);
}

std::chrono::milliseconds AgentLoop::idleSleep(std::chrono::milliseconds sinceLastJob) {
    // Example: 90 s since the last job gives 1 s, 5 minutes gives 2 s, 15 minutes gives 3 s; both
    // bounds are inclusive, so exactly 120 s still gives 1 s.
    if (sinceLastJob <= kShortIdleWindow) {
        return std::chrono::seconds(1);
    }
    if (sinceLastJob <= kLongIdleWindow) {
        return std::chrono::seconds(2);
    }
    return std::chrono::seconds(3);
}

QCoro::Task<> AgentLoop::_runToEnd(std::shared_ptr<AgentLoopState> state) {
    const std::shared_ptr<Settlement> done = state->done;
    try {
        auto run = _run(state);
        co_await run;
    } catch (const std::exception& error) {
        logError(QStringLiteral("Agent loop ended by an unexpected error"), error);
    } catch (...) {
        logError(QStringLiteral("Agent loop ended by an unexpected error"), QStringLiteral("unknown error"));
    }
    // Reached after a normal return and after any error alike, so handles see the run as over and
    // done is settled whichever way _run ended.
    state->running = false;
    state->runOn = false;
    state->iterationStart.reset();
    state->wake.reset();
    done->settle();
}

QCoro::Task<> AgentLoop::_run(std::shared_ptr<AgentLoopState> state) {
    const LifeToken::Watch alive = _life.watch();
    // Starting the idle clock at the run's start means a fresh run polls every second for its
    // first two minutes.
    QDateTime lastJobAt = _clock->now();
    while (state->running) {
        state->iterationStart = _clock->now();
        // _notify is false when a listener destroyed the loop; from there on no member may be
        // touched.
        if (!_notify(AgentLoopEvent::polling)) {
            co_return;
        }
        std::chrono::milliseconds pause{0};
        bool revoked = false;
        bool failed = false;
        try {
            auto step = _beforeClaimStep();
            co_await step;
            if (!alive) {
                co_return;
            }
            // A destroyed ApiClient becomes a counted poll failure with its backoff, not an end of
            // the run.
            if (_api.isNull()) {
                throw HttpClientError(QStringLiteral("The backend client is closed"));
            }
            auto claim = JobsApi(*_api).claimNextJob();
            const std::optional<PrintJob> job = co_await claim;
            if (!alive) {
                co_return;
            }

            const QDateTime answeredAt = _clock->now();
            // recordSuccess may return a log line and, after a failure streak, how long polling
            // was paused, which goes to onPollResumed.
            const PollSuccessStep success = _health.recordSuccess(answeredAt);
            if (success.message) {
                logInfo(*success.message);
            }
            // Any callback may destroy the loop, hence the alive check straight after each.
            callSafely(QStringLiteral("onPollSucceeded"), _callbacks.onPollSucceeded, answeredAt);
            if (!alive) {
                co_return;
            }
            if (success.pausedFor) {
                callSafely(QStringLiteral("onPollResumed"), _callbacks.onPollResumed, *success.pausedFor);
                if (!alive) {
                    co_return;
                }
            }

            if (job) {
                if (!_notify(AgentLoopEvent::jobReceived)) {
                    co_return;
                }
                const QDateTime receivedAt = _clock->now();
                // Returns once the job ends or the cap passes, whichever comes first.
                auto settling = _settleWithinCap(*job);
                const Settled settled = co_await settling;
                if (!alive) {
                    co_return;
                }
                // Reset so blockedFor stops counting the job, including one left running past the
                // cap.
                state->iterationStart.reset();
                // The time the job arrived, not when it ended, restarts the idle windows.
                lastJobAt = receivedAt;
                // A backlog drains at full speed.
                if (settled == Settled::finished) {
                    // finished is also returned when the cap passed without a put-aside, so a job
                    // still printing does not slow polling; only a put-aside job goes on to the
                    // idle pause.
                    continue;
                }
            }
            if (!_notify(AgentLoopEvent::idle)) {
                co_return;
            }
            // Example: a last job 3 minutes ago gives a 2 s pause.
            pause = idleSleep(std::chrono::milliseconds(lastJobAt.msecsTo(_clock->now())));
        } catch (const AuthRevokedException&) {
            revoked = true;
        } catch (const std::exception& error) {
            // A failure after the loop died is dropped, since _recordFailure touches its members.
            if (alive) {
                pause = _recordFailure(error);
                failed = true;
            }
        } catch (...) {
            if (alive) {
                pause = _recordFailure(std::runtime_error("unknown error"));
                failed = true;
            }
        }
        if (!alive) {
            co_return;
        }
        if (revoked) {
            // Only pairing again brings the credentials back: the loop never restarts by itself.
            if (!_notify(AgentLoopEvent::authRevoked)) {
                // A listener destroyed the loop; the shared state outlives it, so running can
                // still be cleared.
                state->running = false;
                co_return;
            }
            callSafely(QStringLiteral("onAuthRevoked"), _callbacks.onAuthRevoked);
            state->running = false;
            state->iterationStart.reset();
            co_return;
        }
        // The backoff delay from _recordFailure becomes this iteration's pause.
        if (failed && !_notify(AgentLoopEvent::networkError)) {
            co_return;
        }
        // Cleared before sleeping so blockedFor reports zero while asleep.
        state->iterationStart.reset();
        auto sleeping = _sleep(state, pause);
        co_await sleeping;
        if (!alive) {
            co_return;
        }
    }
}

QCoro::Task<> AgentLoop::_beforeClaimStep() {
    // A copy: the step's captures must outlive a loop destroyed while it runs.
    const AgentLoopBeforeClaimStep beforeClaim = _beforeClaim;
    const LifeToken::Watch alive = _life.watch();
    if (!beforeClaim) {
        co_return;
    }
    try {
        auto step = beforeClaim();
        co_await step;
    } catch (const AuthRevokedException&) {
        // Revocation is rethrown so _run can end the loop; any other failure is logged and the
        // claim goes ahead.
        throw;
    } catch (const std::exception& error) {
        if (alive) {
            logWarning(QStringLiteral("Before-claim step failed; claiming anyway"), error);
        }
    } catch (...) {
        if (alive) {
            logWarning(QStringLiteral("Before-claim step failed; claiming anyway"),
                       QStringLiteral("unknown error"));
        }
    }
}

QCoro::Task<AgentLoop::Settled> AgentLoop::_settleWithinCap(PrintJob job) {
    const LifeToken::Watch alive = _life.watch();
    auto settle = std::make_shared<SettleState>();
    // The timer captures only the SettleState, so it can fire without the loop.
    std::unique_ptr<ClockTimer> cap = _clock->startTimer(kJobTimeout, [settle] { settle->ended->settle(); });
    // Not cancelled when the cap passes: the processor reports the job itself when it ends.
    QCoro::Task<> settling = _settle(job, settle);
    auto wait = waitSettled(settle->ended);
    co_await wait;
    cap.reset();
    // Not finished means the cap passed first and the job is still being processed.
    if (alive && !settle->finished) {
        logWarning(QStringLiteral("Job %1 still printing after %2 s; polling continues, the print reports "
                                  "itself when it ends")
                       .arg(job.uuid)
                       .arg(kJobTimeout.count()));
    }
    // putAside is read at this moment, so a job put aside only after the cap counts as finished.
    co_return settle->putAside ? Settled::putAside : Settled::finished;
}

QCoro::Task<> AgentLoop::_settle(PrintJob job, std::shared_ptr<SettleState> settle) {
    // Copies: the processing and its safety net outlive a loop destroyed meanwhile.
    const AgentLoopJobProcessor processJob = _processJob;
    const QPointer<ApiClient> api = _api;
    const LifeToken::Watch alive = _life.watch();
    // After the try, either outcome holds a value or failure holds the exception.
    std::optional<JobOutcome> outcome;
    std::exception_ptr failure;
    try {
        if (!processJob) {
            throw std::logic_error("no job processor");
        }
        auto processing = processJob(job);
        outcome = co_await processing;
    } catch (...) {
        failure = std::current_exception();
    }

    // A put-aside job raises no event and no callback; the loop learns of it only through the
    // flag.
    if (outcome && outcome->putAside) {
        settle->putAside = true;
    } else if (outcome && alive) {
        if (!outcome->errorMessage) {
            if (_notify(AgentLoopEvent::jobCompleted)) {
                callSafely(QStringLiteral("onJobCompleted"), _callbacks.onJobCompleted, job);
            }
        } else if (_notify(AgentLoopEvent::jobFailed)) {
            callSafely(QStringLiteral("onJobFailed"), _callbacks.onJobFailed, job, *outcome->errorMessage);
        }
    } else if (!outcome) {
        QString message;
        withError(failure, [&message](const std::exception& error) {
            logError(QStringLiteral("Job processor failed"), error);
            message = errorMessage(error);
        });
        // Runs even when the loop is gone, through the copied api pointer.
        auto report = reportFailureAsSafetyNet(api, job, message);
        co_await report;
        if (alive && _notify(AgentLoopEvent::jobFailed)) {
            callSafely(QStringLiteral("onJobFailed"), _callbacks.onJobFailed, job, message);
        }
    }
    // Set even when the cap has already passed and nobody waits any more.
    settle->finished = true;
    settle->ended->settle();
}

QCoro::Task<> AgentLoop::_sleep(std::shared_ptr<AgentLoopState> state, std::chrono::milliseconds duration) {
    // A stop before the sleep began skips it, since there would be no wake to settle.
    if (!state->running) {
        co_return;
    }
    auto wake = std::make_shared<Settlement>();
    // Publishing the settlement is what lets a handle's wake() and stop() end the sleep early.
    state->wake = wake;
    std::unique_ptr<ClockTimer> timer = state->clock->startTimer(duration, [wake] { wake->settle(); });
    auto wait = waitSettled(wake);
    co_await wait;
    timer.reset();
    // Only this sleep's own settlement is cleared, leaving any newer one untouched.
    if (state->wake == wake) {
        state->wake.reset();
    }
}

std::chrono::milliseconds AgentLoop::_recordFailure(const std::exception& error) {
    // The health tracker decides the backoff delay and whether this failure gets a log line.
    const PollFailureStep step = _health.recordFailure(pollFailureReason(error), _clock->now());
    if (step.message) {
        // Plain network failures log only the message; other errors also log the exception.
        if (isPlainNetworkFailure(error)) {
            logWarning(*step.message);
        } else {
            logWarning(*step.message, error);
        }
    }
    return step.delay;
}

bool AgentLoop::_notify(AgentLoopEvent event) {
    // Taken before the callback, so a listener that destroys the loop turns it false.
    const LifeToken::Watch alive = _life.watch();
    callSafely(QStringLiteral("onEvent(") + agentLoopEventName(event) + QStringLiteral(")"),
               _callbacks.onEvent, event);
    return static_cast<bool>(alive);
}

} // namespace vostrel
