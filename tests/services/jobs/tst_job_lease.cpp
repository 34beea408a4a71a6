/*
 * Checks JobLease, which counts down a claimed job's lease on a manual clock, renews it through an
 * injected function, and uses fence to decide whether a print may go ahead. ScriptedRenew stands
 * in for the backend: it records each token it is asked about, pops answers from a script, and can
 * hold answers behind a gate settlement so that overlapping waits can be tested. fenceOutcome
 * turns a fence into a string that the tests compare.
 */
#include "services/jobs/job_lease.h"
#include "services/printing/settlement.h"
#include "shared/agent_exceptions.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <deque>

using namespace vostrel;
using namespace std::chrono_literals;

// Lets LeaseRenewal serve as a QTest data column.
Q_DECLARE_METATYPE(LeaseRenewal)

namespace {

// Thirty seconds by default. Passing nullopt gives a lease with no stated length, which the tests
// show starting at 45 s.
PrintJob claimedJob(const QString& token, std::optional<int> leaseSeconds = 30) {
    PrintJob job;
    job.uuid = QStringLiteral("job-1");
    job.idempotencyKey = QStringLiteral("key-1");
    job.kind = PrintJobKind::print;
    job.claimToken = token;
    job.leaseSeconds = leaseSeconds;
    return job;
}

// The backend's renew, answering from a script; while a gate is set, answers wait for it.
struct ScriptedRenew {
    QStringList tokens;
    std::deque<LeaseRenewalResult> answers;
    std::shared_ptr<Settlement> gate;

    // Captures this, the fixture's own member. init assigns a fresh value into that same object,
    // so the address the lambda holds stays valid.
    JobLease::Renew function() {
        return [this](QString, QString token) {
            return answer(this, std::move(token));
        };
    }

    // The token is recorded before any gate wait, so a renew shows as asked while its answer is
    // still held. An empty script answers with a default-constructed result.
    static QCoro::Task<LeaseRenewalResult> answer(ScriptedRenew* self, QString token) {
        self->tokens.append(token);
        LeaseRenewalResult result;
        if (!self->answers.empty()) {
            result = self->answers.front();
            self->answers.pop_front();
        }
        // The local copy keeps the gate alive even if the test resets _renew.gate while this
        // answer waits.
        if (std::shared_ptr<Settlement> gate = self->gate) {
            auto waiting = waitSettled(gate);
            co_await std::move(waiting);
        }
        co_return result;
    }
};

// "passed", or the message the fence failed with.
QString fenceOutcome(JobLease& lease) {
    // Only LeaseLostException is caught; any other exception reaches the test.
    try {
        test::await(lease.fence());
    } catch (const LeaseLostException& e) {
        return e.message();
    }
    return QStringLiteral("passed");
}

} // namespace

class TestJobLease : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<test::ManualClock> _clock;
    ScriptedRenew _renew;

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _clock = std::make_shared<test::ManualClock>();
        _renew = ScriptedRenew();
    }

    // renewed and unsupported pass even with 1 s left. With no answer, the fence passes while at
    // least 5 s remain: 25 s into a 30 s lease passes, and 26 s fails and stops the lease.
    // superseded and alreadyPrinted lose at once.
    void fenceDecidesByTheRenewAnswerAndWhatIsLeft_data() {
        QTest::addColumn<LeaseRenewal>("renewal");
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("stopped");

        const QString ranOut =
            QStringLiteral("Not printed: the lease ran out and the server could not confirm it");
        QTest::newRow("renewed with 1 s left") << LeaseRenewal::renewed << 29 << "passed" << false;
        QTest::newRow("no answer with 6 s left") << LeaseRenewal::unknown << 24 << "passed" << false;
        QTest::newRow("no answer with exactly 5 s left") << LeaseRenewal::unknown << 25 << "passed" << false;
        QTest::newRow("no answer with 4 s left") << LeaseRenewal::unknown << 26 << ranOut << true;
        QTest::newRow("no route with 1 s left") << LeaseRenewal::unsupported << 29 << "passed" << false;
        QTest::newRow("superseded") << LeaseRenewal::superseded << 0
                                    << "Not printed: another claim holds the job now" << true;
        QTest::newRow("printed elsewhere")
            << LeaseRenewal::alreadyPrinted << 0
            << "Not printed: the job was already printed on another device" << true;
    }

    void fenceDecidesByTheRenewAnswerAndWhatIsLeft() {
        QFETCH(LeaseRenewal, renewal);
        QFETCH(int, secondsLater);
        QFETCH(QString, outcome);
        QFETCH(bool, stopped);
        // Only a renewed answer carries a new length, 30 s; the others carry none.
        _renew.answers.push_back(
            {renewal == LeaseRenewal::renewed ? std::optional<int>(30) : std::nullopt, renewal});
        JobLease lease(claimedJob(QStringLiteral("t1")), _renew.function(), _clock);
        _clock->advance(std::chrono::seconds(secondsLater));

        QCOMPARE(fenceOutcome(lease), outcome);
        QCOMPARE(_renew.tokens, QStringList({QStringLiteral("t1")}));
        QCOMPARE(lease.isStopped(), stopped);
        QCOMPARE(lease.hasNoRenew(), renewal == LeaseRenewal::unsupported);

        // A lost lease stays lost without asking again; a lease without renew never asks again.
        if (stopped || renewal == LeaseRenewal::unsupported) {
            QCOMPARE(fenceOutcome(lease), outcome);
            QCOMPARE(_renew.tokens.size(), 1);
        }
    }

    // Renewals run every 15 s of clock time. A calling start twice arms a single timer, since one
    // token is seen at 15 s. A renewal only extends the lease: 10 s against 15 s left keeps 15000
    // ms, while 30 s replaces it. After stop, start renews no more, so the count stays at 3.
    void timerRenewsEvery15SecondsUntilStopped() {
        // The first renewal says 10 s: shorter than what is left, so it changes nothing.
        _renew.answers = {
            {10, LeaseRenewal::renewed}, {30, LeaseRenewal::renewed}, {std::nullopt, LeaseRenewal::renewed}};
        JobLease lease(claimedJob(QStringLiteral("t1")), _renew.function(), _clock);
        QCOMPARE(lease.remaining(), 30000ms);
        lease.start();
        lease.start();

        _clock->advance(14s);
        QCOMPARE(_renew.tokens.size(), 0);
        _clock->advance(1s);
        QCOMPARE(_renew.tokens.size(), 1);
        QCOMPARE(lease.renewals(), 1);
        QCOMPARE(lease.remaining(), 15000ms);

        _clock->advance(15s);
        QCOMPARE(lease.renewals(), 2);
        QCOMPARE(lease.remaining(), 30000ms);

        // Without a length the backend's renewal counts as 90 s.
        _clock->advance(15s);
        QCOMPARE(lease.renewals(), 3);
        QCOMPARE(lease.remaining(), 90000ms);

        lease.stop();
        lease.start();
        _clock->advance(60s);
        QCOMPARE(_renew.tokens.size(), 3);
    }

    // With no lease length the lease starts at 45 s. The unsupported answer at 15 s ends renewing,
    // so 60 s bring a single request, yet the lease is not stopped.
    void noRouteStopsTheTimer() {
        _renew.answers = {{std::nullopt, LeaseRenewal::unsupported}};
        JobLease lease(claimedJob(QStringLiteral("t1"), std::nullopt), _renew.function(), _clock);
        QCOMPARE(lease.remaining(), 45000ms);
        lease.start();
        _clock->advance(60s);
        QCOMPARE(_renew.tokens.size(), 1);
        QVERIFY(lease.hasNoRenew());
        QVERIFY(!lease.isStopped());
    }

    // A second claim of the job reaches the lease while the first claim's renew is still out: the
    // print goes on under the new claim, and the old claim's answer does not count against it.
    void adoptedClaimOutlivesTheAnswerAboutTheOldOne() {
        // The gate holds the renew's answer, so the claim can be adopted while that renew is still
        // out.
        _renew.gate = std::make_shared<Settlement>();
        _renew.answers = {{std::nullopt, LeaseRenewal::superseded}};
        JobLease lease(claimedJob(QStringLiteral("t1")), _renew.function(), _clock);
        // At 27 s, 3 s are left, which is below the 5 s margin.
        _clock->advance(27s);

        // Two waits share one renew.
        QCoro::Task<> fence = lease.fence();
        QCoro::Task<> renew = lease.renewNow();
        // Only one token: the fence and renewNow share the renew already in flight.
        QCOMPARE(_renew.tokens, QStringList({QStringLiteral("t1")}));

        PrintJob second = claimedJob(QStringLiteral("t2"), 60);
        second.uuid = QStringLiteral("job-1");
        // Adopting replaces the claim token and restarts the lease from the new claim's 60 s.
        lease.adopt(second);
        QCOMPARE(lease.job().claimToken, QStringLiteral("t2"));
        QCOMPARE(lease.remaining(), 60000ms);

        _renew.gate->settle();
        test::await(std::move(fence));
        test::await(std::move(renew));
        QCOMPARE(lease.lostReason(), std::nullopt);
        QCOMPARE(_renew.tokens.size(), 1);

        // The new claim is renewed under its own token and can be lost like any other.
        _renew.gate.reset();
        _renew.answers = {{std::nullopt, LeaseRenewal::superseded}};
        QCOMPARE(fenceOutcome(lease), QStringLiteral("Not printed: another claim holds the job now"));
        QCOMPARE(_renew.tokens.last(), QStringLiteral("t2"));

        // The same claim again changes nothing; a newer one clears the loss.
        lease.adopt(second);
        QVERIFY(lease.lostReason().has_value());
        // A third token replaces the lost claim; with no length given, the lease restarts at 45 s.
        lease.adopt(claimedJob(QStringLiteral("t3"), std::nullopt));
        QCOMPARE(lease.lostReason(), std::nullopt);
        QCOMPARE(lease.remaining(), 45000ms);
        QCOMPARE(lease.job().claimToken, QStringLiteral("t3"));
    }
};

QTEST_GUILESS_MAIN(TestJobLease)
#include "tst_job_lease.moc"
