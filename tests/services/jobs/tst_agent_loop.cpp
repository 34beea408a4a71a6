/*
 * Runs AgentLoop against a simulated venue backend and a manual clock that records every wait the
 * loop arms, so the tests read sleep lengths back without real time passing. startLoop wires each
 * loop callback into the fixture's lists and counters, and passes in a fake processor whose
 * behaviour per job uuid comes from _behaviours. nextSleepMs waits until the loop reports another
 * idle or networkError, then returns the wait it armed last; the test then advances the clock to
 * wake it. init rebuilds the venue, clock and recorded state before each test or data row. cleanup
 * stops and destroys the loop, then releases any held job before the venue goes.
 */
#include "data/api/api_client.h"
#include "services/jobs/agent_loop.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

namespace {

// The claim endpoint: claims() counts the requests the backend saw here, faulted ones included,
// and the failure tests put their faults on it.
const QByteArray kClaimPath = "/api/agent/jobs/next";

// The test clock, noting every wait the loop arms: its sleeps and its job caps.
class RecordingClock : public test::ManualClock {
public:
    // Records the duration before handing the timer to Clock::startTimer, so sleeps and job caps
    // alike land in armed.
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds duration,
                                           std::function<void()> onElapsed) override {
        armed.push_back(duration);
        return Clock::startTimer(duration, std::move(onElapsed));
    }

    // Kept in arming order, so back() is the latest wait; a loop that never armed anything leaves
    // it empty.
    std::vector<std::chrono::milliseconds> armed;
};

} // namespace

class TestAgentLoop : public QObject {
    Q_OBJECT

private:
    // Owns the simulated backend and the api client; the loop only gets a raw pointer to that api.
    std::unique_ptr<test::SimulatedVenue> _venue;
    std::shared_ptr<RecordingClock> _clock;
    std::unique_ptr<AgentLoop> _loop;
    // Optional so cleanup can tell whether a run was started and can drop the handle after the
    // loop.
    std::optional<AgentLoopHandle> _handle;
    QDateTime _startedAt;

    // What the fake processor does per job uuid: "success" (the default), "failure", "putAside",
    // "hold" (until _hold settles), "throwRuntime", "throwAgent".
    QMap<QString, QString> _behaviours;
    // One settlement shared by every "hold" job: settling it releases all of them at once.
    std::shared_ptr<Settlement> _hold;
    bool _listenersThrow = false;

    // Job uuids in the order process was entered, which is before any outcome is known.
    QStringList _processed;
    QStringList _events;
    QStringList _completed;
    QStringList _failed;
    int _revoked = 0;
    int _answered = 0;
    QList<qint64> _resumedAfterMs;
    // How many sleeps nextSleepMs has already handed out; each call waits for one beyond this
    // count.
    int _sleepsSeen = 0;

    // Unknown uuids default to success. A held job ends as a success once _hold settles, so its
    // completion is still reported.
    QCoro::Task<JobOutcome> process(PrintJob job) {
        _processed.append(job.uuid);
        const QString behaviour = _behaviours.value(job.uuid, QStringLiteral("success"));
        if (behaviour == QLatin1String("hold")) {
            // Copying the shared_ptr keeps the settlement alive across the suspension, even if the
            // fixture's _hold is replaced meanwhile.
            const std::shared_ptr<Settlement> hold = _hold;
            auto wait = waitSettled(hold);
            co_await wait;
        } else if (behaviour == QLatin1String("failure")) {
            co_return JobOutcome::failure(QStringLiteral("Paper out"));
        } else if (behaviour == QLatin1String("putAside")) {
            co_return JobOutcome::setAside();
        } else if (behaviour == QLatin1String("throwRuntime")) {
            throw std::runtime_error("Renderer crashed");
        } else if (behaviour == QLatin1String("throwAgent")) {
            throw PrinterException(QStringLiteral("Printer is offline"));
        }
        co_return JobOutcome::success();
    }

    // Only onEvent, onJobCompleted and onPollSucceeded throw when _listenersThrow is set; the
    // other callbacks only record. An empty beforeClaim means no step runs before a claim.
    void startLoop(AgentLoopBeforeClaimStep beforeClaim = {}) {
        AgentLoopCallbacks callbacks;
        callbacks.onEvent = [this](AgentLoopEvent event) {
            _events.append(agentLoopEventName(event));
            if (_listenersThrow) {
                throw std::runtime_error("listener broke");
            }
        };
        callbacks.onJobCompleted = [this](const PrintJob& job) {
            _completed.append(job.uuid);
            if (_listenersThrow) {
                throw std::runtime_error("listener broke");
            }
        };
        callbacks.onJobFailed = [this](const PrintJob& job, const QString& message) {
            _failed.append(job.uuid + QStringLiteral(": ") + message);
        };
        callbacks.onAuthRevoked = [this] {
            ++_revoked;
        };
        callbacks.onPollSucceeded = [this](const QDateTime&) {
            ++_answered;
            if (_listenersThrow) {
                throw std::runtime_error("listener broke");
            }
        };
        callbacks.onPollResumed = [this](std::chrono::milliseconds pausedFor) {
            _resumedAfterMs.append(pausedFor.count());
        };
        _loop = std::make_unique<AgentLoop>(
            _venue->api.get(), [this](PrintJob job) { return process(std::move(job)); }, callbacks,
            std::move(beforeClaim), _clock);
        // A second start on the same loop while a run is active throws std::logic_error, as the
        // stop test checks.
        _handle = _loop->start();
    }

    int claims() const { return int(_venue->backend->requestsTo(kClaimPath).size()); }

    // The loop sleeps right after it reports idle or a network error; the wait it armed last is
    // that sleep. -1 when it did not go to sleep.
    qint64 nextSleepMs() {
        // seen is captured by value, so the predicate compares against the count at entry.
        // Example: the first idle makes the sum 1 > 0, and the next call then needs 2 > 1.
        const int seen = _sleepsSeen;
        const auto asleep = [this, seen] {
            return _events.count(QStringLiteral("idle")) + _events.count(QStringLiteral("networkError")) >
                   seen;
        };
        // qWaitFor spins the event loop for up to 10 s, which is what lets the loop's coroutines
        // run at all.
        if (!QTest::qWaitFor(asleep, 10000)) {
            return -1;
        }
        ++_sleepsSeen;
        return _clock->armed.back().count();
    }

    // times bounds how many requests the fault answers; the failure test sets 6 so that the
    // seventh claim goes through.
    void addFault(const QByteArray& path, int status, const QByteArray& body, int times) {
        SimFault fault;
        fault.path = path;
        fault.status = status;
        fault.body = body;
        fault.times = times;
        _venue->backend->addFault(fault);
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Runs before each test and each data row. _startedAt is read before any loop exists, so the
    // backlog test can prove the clock never moved.
    void init() {
        _venue = std::make_unique<test::SimulatedVenue>();
        QVERIFY(_venue->started);
        _clock = std::make_shared<RecordingClock>();
        _startedAt = _clock->now();
        _hold = std::make_shared<Settlement>();
        _behaviours.clear();
        _listenersThrow = false;
        _processed.clear();
        _events.clear();
        _completed.clear();
        _failed.clear();
        _revoked = 0;
        _answered = 0;
        _resumedAfterMs.clear();
        _sleepsSeen = 0;
    }

    // The loop is stopped and destroyed before the venue because it holds a raw pointer to the
    // venue's api. Settling _hold lets any held processor coroutine finish before teardown.
    void cleanup() {
        if (_handle) {
            _handle->stop();
        }
        _loop.reset();
        _handle.reset();
        _hold->settle();
        _venue.reset();
    }

    // Idle sleep grows with the time since the last job, or since start: 1 s up to 120 s, 2 s up
    // to 600 s, 3 s beyond. Traced: 119 s gives 1 s, 121 s gives 2 s, 600 s still 2 s, 602 s gives
    // 3 s.
    void idleCadenceFollowsTheTimeSinceTheLastJob() {
        startLoop();
        QCOMPARE(nextSleepMs(), 1000);
        // The loop wakes at 1 s but claims with the clock already at 119 s.
        _clock->advance(119s);
        QCOMPARE(nextSleepMs(), 1000);
        _clock->advance(2s);
        QCOMPARE(nextSleepMs(), 2000); // 121 s
        _clock->advance(479s);
        QCOMPARE(nextSleepMs(), 2000); // 600 s
        _clock->advance(2s);
        QCOMPARE(nextSleepMs(), 3000); // 602 s

        // Woken in a 3-second sleep, it claims at once, with the clock standing still.
        const QDateTime wokenAt = _clock->now();
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-1"}});
        // wake cuts the 3-second sleep short without advancing the clock.
        _handle->wake();
        QTRY_COMPARE_WITH_TIMEOUT(_completed, QStringList{QStringLiteral("job-1")}, 10000);
        // Right after a job the quick cadence is back.
        QCOMPARE(nextSleepMs(), 1000);
        QCOMPARE(_clock->now(), wokenAt);
        // Five idle claims at 0, 119, 121, 600 and 602 s, then the claim that got job-1 and the
        // empty one after it.
        QCOMPARE(claims(), 7);
    }

    // Five queued jobs drain back to back; the sixth claim finds the queue empty. That makes six
    // claims and six answered polls.
    void aBacklogDrainsWithoutSleeping() {
        for (int i = 1; i <= 5; ++i) {
            _venue->backend->enqueueJob(SimJson{{"uuid", QStringLiteral("job-%1").arg(i).toStdString()}});
        }
        startLoop();
        QCOMPARE(nextSleepMs(), 1000);

        // The clock never moved: there was no sleep before the queue ran dry.
        QCOMPARE(_clock->now(), _startedAt);
        const QStringList jobs{QStringLiteral("job-1"), QStringLiteral("job-2"), QStringLiteral("job-3"),
                               QStringLiteral("job-4"), QStringLiteral("job-5")};
        QCOMPARE(_processed, jobs);
        QCOMPARE(_completed, jobs);
        QStringList expected;
        for (int i = 0; i < 5; ++i) {
            expected << QStringLiteral("polling") << QStringLiteral("jobReceived")
                     << QStringLiteral("jobCompleted");
        }
        expected << QStringLiteral("polling") << QStringLiteral("idle");
        QCOMPARE(_events, expected);
        QCOMPARE(claims(), 6);
        QCOMPARE(_answered, 6);
    }

    // Both rows fail six claims in a row: a 500 from the server, and a 200 whose body is not a
    // readable job.
    void failuresBackOffAndLogOncePerStreak_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withErrorLine");
        // Failures on the way to the backend say all in one line; others bring the error along.
        QTest::newRow("server error") << 500 << QByteArray(R"({"message":"Server Error"})") << false;
        QTest::newRow("unreadable job") << 200 << QByteArray("{}") << true;
    }
    // The backoff doubles from 1 s and is capped at 15 s. It logs one "Poll paused" warning per
    // streak, and one info line with the total when polling resumes.
    void failuresBackOffAndLogOncePerStreak() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withErrorLine);
        addFault(kClaimPath, status, body, 6);
        test::LogCapture log;
        startLoop();

        QList<qint64> pauses;
        for (int i = 0; i < 6; ++i) {
            // Advancing by exactly the armed pause fires that sleep and lets the next claim run.
            const qint64 pause = nextSleepMs();
            pauses << pause;
            _clock->advance(std::chrono::milliseconds(pause));
        }
        QCOMPARE(pauses, (QList<qint64>{1000, 2000, 4000, 8000, 15000, 15000}));
        // The seventh claim is answered, and the idle cadence takes over again.
        QCOMPARE(nextSleepMs(), 1000);
        QCOMPARE(claims(), 7);
        QCOMPARE(_events.count(QStringLiteral("networkError")), 6);

        const QStringList warnings = log.lines(DiagnosticLineLevel::warning);
        QCOMPARE(warnings.size(), withErrorLine ? 2 : 1);
        QVERIFY2(warnings.last().startsWith(QStringLiteral("Poll paused: ")), qPrintable(warnings.last()));
        // 45 s is the sum of the six pauses: 1 + 2 + 4 + 8 + 15 + 15.
        QVERIFY(log.lines(DiagnosticLineLevel::info).contains(QStringLiteral("Poll resumed after 45 s")));
        QCOMPARE(_resumedAfterMs, QList<qint64>{45000});
    }

    // A 401 comes from the backend's revoked credentials and a 403 from a fault. The step row
    // throws before any claim is sent, so it expects 0 claims.
    void revokedCredentialsEndTheLoop_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("expectedClaims");
        QTest::newRow("401 on the claim") << QStringLiteral("401") << 1;
        QTest::newRow("403 on the claim") << QStringLiteral("403") << 1;
        QTest::newRow("before-claim step") << QStringLiteral("step") << 0;
    }
    // In every row the loop reports polling and authRevoked, ends without arming a single wait,
    // and fires onAuthRevoked exactly once.
    void revokedCredentialsEndTheLoop() {
        QFETCH(QString, where);
        QFETCH(int, expectedClaims);
        AgentLoopBeforeClaimStep step;
        if (where == QLatin1String("401")) {
            _venue->backend->setCredentialsRevoked(true);
        } else if (where == QLatin1String("403")) {
            addFault(kClaimPath, 403, R"({"message":"Forbidden"})", -1);
        } else {
            // The co_return makes the lambda a coroutine, so the throw surfaces when the loop
            // awaits the step rather than when it calls it.
            step = []() -> QCoro::Task<> {
                throw AuthRevokedException();
                co_return;
            };
        }
        startLoop(step);
        test::await(_handle->done());

        QCOMPARE(_revoked, 1);
        QCOMPARE(_events, (QStringList{QStringLiteral("polling"), QStringLiteral("authRevoked")}));
        QVERIFY(!_handle->isRunning());
        QCOMPARE(_handle->blockedFor(), std::nullopt);
        QVERIFY(_clock->armed.empty());
        QCOMPARE(claims(), expectedClaims);
    }

    // Each row gives the processor's behaviour, whether the backend refuses the /fail report, and
    // the events, failures and log lines that are expected.
    void jobOutcomesAreSettled_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("failReportRefused");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("errorLines");
        QTest::addColumn<QStringList>("warningLines");
        const QString polling = QStringLiteral("polling");
        const QString received = QStringLiteral("jobReceived");
        const QString idle = QStringLiteral("idle");
        const QString failed = QStringLiteral("jobFailed");
        QTest::newRow("completed") << QStringLiteral("success") << false
                                   << QStringList{polling, received, QStringLiteral("jobCompleted"), polling,
                                                  idle}
                                   << QStringList() << QStringList() << QStringList();
        QTest::newRow("failed by the processor")
            << QStringLiteral("failure") << false << QStringList{polling, received, failed, polling, idle}
            << QStringList{QStringLiteral("job-1: Paper out")} << QStringList() << QStringList();
        // Nothing is reported, and the loop sleeps before it claims again.
        QTest::newRow("put aside") << QStringLiteral("putAside") << false
                                   << QStringList{polling, received, idle} << QStringList() << QStringList()
                                   << QStringList();
        QTest::newRow("processor threw")
            << QStringLiteral("throwRuntime") << false
            << QStringList{polling, received, failed, polling, idle}
            << QStringList{QStringLiteral("job-1: Renderer crashed")}
            << QStringList{QStringLiteral("Renderer crashed"), QStringLiteral("Job processor failed")}
            << QStringList();
        // The processor throws and the /fail report is answered with a 500. The loop still reports
        // jobFailed and adds a warning that its own report failed.
        QTest::newRow("processor threw, safety net refused")
            << QStringLiteral("throwAgent") << true << QStringList{polling, received, failed, polling, idle}
            << QStringList{QStringLiteral("job-1: Printer is offline")}
            << QStringList{QStringLiteral("Printer is offline"), QStringLiteral("Job processor failed")}
            << QStringList{QStringLiteral("Safety-net /fail also failed for job-1")};
    }
    // Each row ends in the same idle sleep of 1 s, whatever the job's outcome.
    void jobOutcomesAreSettled() {
        QFETCH(QString, behaviour);
        QFETCH(bool, failReportRefused);
        QFETCH(QStringList, events);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, errorLines);
        QFETCH(QStringList, warningLines);
        _behaviours[QStringLiteral("job-1")] = behaviour;
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-1"}});
        if (failReportRefused) {
            addFault("/api/agent/jobs/job-1/fail", 500, R"({"message":"Server Error"})", -1);
        }
        test::LogCapture log;
        startLoop();
        QCOMPARE(nextSleepMs(), 1000);

        QCOMPARE(_events, events);
        QCOMPARE(_failed, failed);
        QCOMPARE(log.lines(DiagnosticLineLevel::error), errorLines);
        const QStringList warnings = log.lines(DiagnosticLineLevel::warning);
        QCOMPARE(warnings.isEmpty() ? QStringList() : QStringList{warnings.last()}, warningLines);

        // Only a processor that threw has the loop report the failure, as the processor would.
        const fakes::SimJobRecord* record = _venue->backend->job(QStringLiteral("job-1"));
        QVERIFY(record != nullptr);
        const bool threw = behaviour.startsWith(QLatin1String("throw"));
        // A refused report is not recorded on the job, so the refused row expects no reports here.
        QCOMPARE(int(record->reports.size()), threw && !failReportRefused ? 1 : 0);
        if (!record->reports.empty()) {
            const SimJson& report = record->reports.front().body;
            QCOMPARE(record->reports.front().kind, QStringLiteral("fail"));
            QCOMPARE(report.value("error_message", ""), std::string("Renderer crashed"));
            QCOMPARE(report.value("claim_token", ""), record->claims.front().token.toStdString());
            QCOMPARE(report.value("failure_code", ""), std::string("other"));
            QVERIFY(!report.value("uncertain", false));
        }
    }

    // The loop waits for a printing job for at most 120 s of clock time. After that it warns once
    // and claims the next job, while blockedFor measures how long the current job has held it.
    void aHangingJobHoldsTheLoopForAtMost120Seconds() {
        _behaviours[QStringLiteral("job-1")] = QStringLiteral("hold");
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-1"}});
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-2"}});
        test::LogCapture log;
        startLoop();
        QTRY_COMPARE_WITH_TIMEOUT(_processed, QStringList{QStringLiteral("job-1")}, 10000);

        QCOMPARE(_handle->blockedFor(), 0ms);
        // 30 s, then 90 s more, makes exactly the 120 s cap.
        _clock->advance(30s);
        QCOMPARE(_handle->blockedFor(), 30000ms);
        _clock->advance(90s);
        // The next job is claimed at once while the first still prints.
        QTRY_COMPARE_WITH_TIMEOUT(_completed, QStringList{QStringLiteral("job-2")}, 10000);
        QCOMPARE(nextSleepMs(), 1000);
        // With job-1 still printing, blockedFor is back to 0 once job-2 is done and the loop is
        // idle.
        QCOMPARE(_handle->blockedFor(), 0ms);
        QCOMPARE(
            log.lines(DiagnosticLineLevel::warning),
            QStringList{QStringLiteral("Job job-1 still printing after 120 s; polling continues, the print "
                                       "reports itself when it ends")});

        // Its late end is still reported to the owner.
        _hold->settle();
        QTRY_COMPARE_WITH_TIMEOUT(_completed, (QStringList{QStringLiteral("job-2"), QStringLiteral("job-1")}),
                                  10000);
    }

    // Throwing listeners and a throwing before-claim step are each logged, and the loop carries
    // on: job-1 still completes and a second claim follows.
    void failingHelpersDoNotStopTheLoop() {
        _listenersThrow = true;
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-1"}});
        test::LogCapture log;
        startLoop([]() -> QCoro::Task<> {
            throw std::runtime_error("routing refresh broke");
            co_return;
        });
        QCOMPARE(nextSleepMs(), 1000);

        QCOMPARE(_completed, QStringList{QStringLiteral("job-1")});
        // One claim got job-1 and the next found the queue empty.
        QCOMPARE(claims(), 2);
        const QStringList errors = log.lines(DiagnosticLineLevel::error);
        for (const QString& line :
             {QStringLiteral("Agent loop listener onEvent(polling) threw"),
              QStringLiteral("Agent loop listener onPollSucceeded threw"),
              QStringLiteral("Agent loop listener onEvent(jobCompleted) threw"),
              QStringLiteral("Agent loop listener onJobCompleted threw"), QStringLiteral("listener broke")}) {
            QVERIFY2(errors.contains(line), qPrintable(line));
        }
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .contains(QStringLiteral("Before-claim step failed; claiming anyway")));
    }

    // After stop, done() settles and blockedFor becomes nullopt. The same loop object can then
    // start again.
    void stopEndsTheRunAndTheLoopMayGoWhileAJobPrints() {
        startLoop();
        QVERIFY_THROWS_EXCEPTION(std::logic_error, _loop->start());
        QCOMPARE(nextSleepMs(), 1000);
        QCOMPARE(_handle->blockedFor(), 0ms);
        _handle->stop();
        test::await(_handle->done());
        QCOMPARE(_handle->blockedFor(), std::nullopt);
        QCOMPARE(claims(), 1);

        // A new run; the loop object is destroyed while its job still prints.
        _behaviours[QStringLiteral("job-1")] = QStringLiteral("hold");
        _venue->backend->enqueueJob(SimJson{{"uuid", "job-1"}});
        _handle = _loop->start();
        QTRY_COMPARE_WITH_TIMEOUT(_processed, QStringList{QStringLiteral("job-1")}, 10000);
        // The handle is copied out first so that done() can still be awaited once the loop object
        // is gone.
        const AgentLoopHandle handle = *_handle;
        _loop.reset();
        _hold->settle();
        test::await(handle.done());
        // A job that ends after its loop was destroyed reaches no callback.
        QVERIFY(_completed.isEmpty());
        // One claim from the first run and one from the second; the destroyed loop claims nothing
        // more.
        QCOMPARE(claims(), 2);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the coroutines and qWaitFor rely on.
QTEST_GUILESS_MAIN(TestAgentLoop)
#include "tst_agent_loop.moc"
