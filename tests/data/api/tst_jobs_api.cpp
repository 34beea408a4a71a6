// The job calls against the simulated backend: claims, reports, lease renewals and the history.
#include "data/api/api_client.h"
#include "data/api/job_monitor_service.h"
#include "data/api/jobs_api.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/transport_errors.h"
#include "simulated_venue_backend.h"
#include "support/api_outcomes.h"
#include "support/simulated_backend_test.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using test::errorOf;
using test::kindOf;
using test::scriptAnswer;

// Registers LeaseRenewal with Qt's meta-type system so that renewAnswers_data can use it as a
// column type and renewAnswers can read it back with QFETCH.
Q_DECLARE_METATYPE(LeaseRenewal)

class TestJobsApi : public test::SimulatedBackendTest {
    Q_OBJECT

private Q_SLOTS:
    // Walks one job through the simulated backend. It claims the job, completes it with its claim
    // token, and then claims again to find the queue empty. It then checks every request the
    // client sent, including headers and bodies.
    void claimThenCompleteRoundTrip() {
        // The numeric service_area_id 12 is expected back as the text "12". The display_label is
        // expected to be lifted out of the payload, while the payload itself comes back whole.
        const QString uuid = _backend->enqueueJob(SimJson::parse(R"({"type": "cashier", "service_area_id": 12,
            "document": "receipt", "payload": {"display_label": "Table 4", "lines": [1, 2]}})"));
        auto api = client();
        JobsApi jobs(*api);

        const std::optional<PrintJob> job = test::await(jobs.claimNextJob());
        QVERIFY(job.has_value());
        QCOMPARE(job->uuid, uuid);
        QCOMPARE(job->kind, PrintJobKind::cashier);
        QCOMPARE(job->serviceAreaId, QStringLiteral("12"));
        QCOMPARE(job->displayLabel, QStringLiteral("Table 4"));
        QVERIFY(job->claimToken.has_value());
        // The enqueued job does not set a lease, so the 30 seconds come from the backend's own
        // claim handling.
        QCOMPARE(job->leaseSeconds, 30);
        // The payload is compared as compact JSON text. This means key order and exact values must
        // survive the round trip, not just the parsed content.
        QCOMPARE(job->payload.dump(), std::string(R"({"display_label":"Table 4","lines":[1,2]})"));

        // For completeClaimedJob, false means the backend accepted the completion. The table rows
        // below return true only for a 409 or a superseded flag.
        QCOMPARE(test::await(jobs.completeClaimedJob(job->uuid, *job->claimToken)), false);
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        // A printed job is no longer offered, so the next claim yields no job rather than
        // throwing.
        QCOMPARE(test::await(jobs.claimNextJob()), std::nullopt);

        const auto log = _backend->requestLog();
        QCOMPARE(log.size(), size_t(3));
        // Every request carries JSON Accept and Content-Type headers plus the agent id and bearer
        // secret, including the claims that have no body.
        for (const auto& request : log) {
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("X-Agent-Id"), _backend->agentId().toUtf8());
            QCOMPARE(request.header("Authorization"), "Bearer " + _backend->agentSecret().toUtf8());
        }
        QCOMPARE(log[0].target, QByteArray("/api/agent/jobs/next"));
        QVERIFY(log[0].body.isEmpty());
        QCOMPARE(log[1].target, "/api/agent/jobs/" + uuid.toUtf8() + "/complete");
        // The completion body is compared as parsed JSON, so spacing and key order in the sent
        // bytes do not matter.
        QCOMPARE(SimJson::parse(log[1].body.toStdString()),
                 SimJson({{"claim_token", job->claimToken->toStdString()}}));
    }

    // Each row scripts a status and body for the claim route and names the expected outcome. The
    // outcome is "none", "job", or the error kind; network rows add the message naming the call
    // and its status.
    void claimAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("204 no job") << 204 << QByteArray() << "none";
        // A body holding only a text uuid is enough to count as a job.
        QTest::newRow("200 job") << 200 << QByteArray(R"({"uuid":"j1"})") << "job";
        QTest::newRow("500") << 500 << QByteArray("{}") << "network:claimNextJob failed: 500";
        QTest::newRow("429") << 429 << QByteArray() << "network:claimNextJob failed: 429";
        QTest::newRow("401") << 401 << QByteArray() << "auth";
        QTest::newRow("403") << 403 << QByteArray() << "auth";
        // Each of these three 200 answers is expected to throw as malformed rather than to yield
        // an empty claim: a non-JSON body, an object without uuid, and a numeric uuid.
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << "malformed";
        QTest::newRow("200 without uuid") << 200 << QByteArray(R"({"type":"print"})") << "malformed";
        QTest::newRow("200 uuid not text") << 200 << QByteArray(R"({"uuid":5})") << "malformed";
    }

    // The exception is captured instead of escaping, so a single comparison against outcome covers
    // both thrown and returned results.
    void claimAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // scriptAnswer makes the backend reply to the claim route with this status and body
        // instead of running its own job logic.
        scriptAnswer(*_backend, "/api/agent/jobs/next", status, body);
        auto api = client();
        JobsApi jobs(*api);
        std::optional<PrintJob> job;
        std::exception_ptr error;
        try {
            job = test::await(jobs.claimNextJob());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            QCOMPARE(kindOf(error), outcome);
        } else {
            QCOMPARE(job.has_value() ? QStringLiteral("job") : QStringLiteral("none"), outcome);
        }
    }

    // The boolean means different things for the two claimed calls. completeClaimed yields true on
    // 409 or a superseded flag and false on a plain 200 or 204. failClaimed yields true on 200 and
    // false on 409. Plain complete and fail return nothing, so "done" marks success there, and a
    // 409 is an error.
    void completeAndFailAnswers_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("complete claimed 200 superseded")
            << "completeClaimed" << 200 << QByteArray(R"({"superseded":true})") << "true";
        // An empty 200 body is treated like 204: not superseded.
        QTest::newRow("complete claimed 200 empty") << "completeClaimed" << 200 << QByteArray() << "false";
        QTest::newRow("complete claimed 204") << "completeClaimed" << 204 << QByteArray() << "false";
        QTest::newRow("complete claimed 409") << "completeClaimed" << 409 << QByteArray() << "true";
        QTest::newRow("complete claimed 500")
            << "completeClaimed" << 500 << QByteArray() << "network:completeClaimedJob failed: 500";
        QTest::newRow("complete claimed 403") << "completeClaimed" << 403 << QByteArray() << "auth";
        QTest::newRow("complete 204") << "complete" << 204 << QByteArray() << "done";
        QTest::newRow("complete 409")
            << "complete" << 409 << QByteArray() << "network:completeJob failed: 409";
        QTest::newRow("fail claimed 200") << "failClaimed" << 200 << QByteArray() << "true";
        QTest::newRow("fail claimed 409") << "failClaimed" << 409 << QByteArray() << "false";
        // failClaimedJob does not treat 422 like 409; it surfaces as a network error naming the
        // call.
        QTest::newRow("fail claimed 422")
            << "failClaimed" << 422 << QByteArray() << "network:failClaimedJob failed: 422";
        QTest::newRow("fail 204") << "fail" << 204 << QByteArray() << "done";
        QTest::newRow("fail 401") << "fail" << 401 << QByteArray() << "auth";
    }

    void completeAndFailAnswers() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // The wildcard path covers every job subroute, so one scripted answer serves whichever
        // operation the row names.
        scriptAnswer(*_backend, "/api/agent/jobs/*", status, body);
        auto api = client();
        JobsApi jobs(*api);
        QString result;
        try {
            if (operation == QLatin1String("completeClaimed")) {
                result = test::await(jobs.completeClaimedJob(QStringLiteral("j1"), QStringLiteral("t1")))
                             ? "true"
                             : "false";
            } else if (operation == QLatin1String("failClaimed")) {
                // Only errorMessage is set; the claim token and the other optional fields stay
                // empty.
                JobFailRequestDto failure;
                failure.errorMessage = QStringLiteral("paper out");
                result = test::await(jobs.failClaimedJob(QStringLiteral("j1"), failure)) ? "true" : "false";
            } else if (operation == QLatin1String("complete")) {
                test::await(jobs.completeJob(QStringLiteral("j1")));
                result = QStringLiteral("done");
            } else {
                test::await(jobs.failJob(QStringLiteral("j1"), QStringLiteral("paper out")));
                result = QStringLiteral("done");
            }
        } catch (...) {
            result = kindOf(std::current_exception());
        }
        QCOMPARE(result, outcome);
    }

    // Checks the exact bytes of two fail bodies. Fields appear in the order error_message,
    // claim_token, failure_code, uncertain, printer_id, and fields left unset are absent.
    void failBodies() {
        auto api = client();
        JobsApi jobs(*api);
        JobFailRequestDto doubtful;
        doubtful.errorMessage = QStringLiteral("deadline passed");
        doubtful.claimToken = QStringLiteral("t-1");
        doubtful.failureCode = QStringLiteral("printer_error");
        doubtful.uncertain = true;
        // The all-digit printer id "42" is expected as the JSON number 42, while "usb:Kitchen"
        // stays a string.
        doubtful.printerId = QStringLiteral("42");
        JobFailRequestDto plain;
        plain.errorMessage = QStringLiteral("x");
        plain.printerId = QStringLiteral("usb:Kitchen");
        // One scripted 200 is added for each of the two calls below.
        scriptAnswer(*_backend, "/api/agent/jobs/*", 200, {});
        scriptAnswer(*_backend, "/api/agent/jobs/*", 200, {});
        test::await(jobs.failClaimedJob(QStringLiteral("j1"), doubtful));
        test::await(jobs.failClaimedJob(QStringLiteral("j1"), plain));
        const auto log = _backend->requestLog();
        QCOMPARE(log.at(0).body,
                 QByteArray(R"({"error_message":"deadline passed","claim_token":"t-1",)"
                            R"("failure_code":"printer_error","uncertain":true,"printer_id":42})"));
        QCOMPARE(log.at(1).body, QByteArray(R"({"error_message":"x","printer_id":"usb:Kitchen"})"));
    }

    // Rows map renew answers to a LeaseRenewal and an optional lease length.
    void renewAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("leaseSeconds"); // -1: none
        QTest::addColumn<LeaseRenewal>("renewal");
        // lease_until lies 45 seconds after server_time, and the expected leaseSeconds is that
        // difference between the two timestamps.
        QTest::newRow("ok with lease_until 45 s after server_time")
            << 200
            << QByteArray(
                   R"({"status":"ok","lease_until":"2026-01-01T10:00:45Z","server_time":"2026-01-01T10:00:00Z"})")
            << 45 << LeaseRenewal::renewed;
        // A fractional lease_seconds of 30.9 is expected as 30, so it is truncated, not rounded.
        QTest::newRow("renewed with lease_seconds")
            << 200 << QByteArray(R"({"result":"renewed","lease_seconds":30.9})") << 30
            << LeaseRenewal::renewed;
        // When both keys are present, result decides the outcome.
        QTest::newRow("result wins over status")
            << 200 << QByteArray(R"({"result":"superseded","status":"ok"})") << -1
            << LeaseRenewal::superseded;
        // A result of lease_expired on a 409 maps to superseded.
        QTest::newRow("lease_expired")
            << 409 << QByteArray(R"({"result":"lease_expired"})") << -1 << LeaseRenewal::superseded;
        QTest::newRow("already printed")
            << 200 << QByteArray(R"({"result":"already_printed"})") << -1 << LeaseRenewal::alreadyPrinted;
        // A 200 with neither result nor status is unknown, and its lease_seconds is then not
        // reported.
        QTest::newRow("200 neither result nor status")
            << 200 << QByteArray(R"({"lease_seconds":30})") << -1 << LeaseRenewal::unknown;
        // A 404 whose message says the route could not be found, in any letter case, means the
        // backend has no renew endpoint, so the result is unsupported.
        QTest::newRow("404 no such route, any case")
            << 404 << QByteArray(R"({"message":"The ROUTE api/agent/jobs/x/renew Could Not Be Found."})")
            << -1 << LeaseRenewal::unsupported;
        // Any other 404, with or without a body, means the job itself is gone, so the result is
        // superseded.
        QTest::newRow("404 about the job")
            << 404 << QByteArray(R"({"message":"Job not found."})") << -1 << LeaseRenewal::superseded;
        QTest::newRow("404 no body") << 404 << QByteArray() << -1 << LeaseRenewal::superseded;
        QTest::newRow("405") << 405 << QByteArray() << -1 << LeaseRenewal::unsupported;
        QTest::newRow("409") << 409 << QByteArray("{}") << -1 << LeaseRenewal::superseded;
        QTest::newRow("410") << 410 << QByteArray() << -1 << LeaseRenewal::superseded;
        // A 500 gives unknown rather than an exception.
        QTest::newRow("500") << 500 << QByteArray("oops") << -1 << LeaseRenewal::unknown;
    }

    // Every row here comes back as a result; none of these answers makes renewJob throw.
    void renewAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, leaseSeconds);
        QFETCH(LeaseRenewal, renewal);
        scriptAnswer(*_backend, "/api/agent/jobs/*", status, body);
        auto api = client();
        JobsApi jobs(*api);
        const LeaseRenewalResult result =
            test::await(jobs.renewJob(QStringLiteral("j1"), QStringLiteral("t1")));
        QCOMPARE(result.renewal, renewal);
        QCOMPARE(result.leaseSeconds, leaseSeconds < 0 ? std::nullopt : std::optional<int>(leaseSeconds));
    }

    // A reset connection and an answer slower than the timeout both make renew report unknown
    // rather than throw. A 401 still throws as auth.
    void renewWithoutAnswerIsUnknownButRevokedThrows() {
        // The ordinary limit is 1000 ms, so the 1500 ms delay below exceeds it.
        auto api = client(std::chrono::milliseconds(1000));
        JobsApi jobs(*api);
        SimFault reset;
        reset.path = "/api/agent/jobs/*";
        reset.action = SimFault::Action::reset;
        _backend->addFault(reset);
        QCOMPARE(test::await(jobs.renewJob(QStringLiteral("j1"), QStringLiteral("t"))).renewal,
                 LeaseRenewal::unknown);
        // Removing the reset fault lets the next request reach the delay fault instead.
        _backend->clearFaults();

        SimFault late;
        late.path = "/api/agent/jobs/*";
        late.delayMs = 1500;
        // Limiting the delay to one request lets the 401 below arrive promptly.
        late.times = 1;
        _backend->addFault(late);
        QCOMPARE(test::await(jobs.renewJob(QStringLiteral("j1"), QStringLiteral("t"))).renewal,
                 LeaseRenewal::unknown);

        scriptAnswer(*_backend, "/api/agent/jobs/*", 401, {});
        QCOMPARE(kindOf(errorOf(jobs.renewJob(QStringLiteral("j1"), QStringLiteral("t")))),
                 QStringLiteral("auth"));
    }

    // The backend's own lease rules, end to end: a lapsed claim goes to the next claimer with a new
    // token, and the first claimer's reports are then refused without changing anything.
    void lapsedLeaseGoesToTheNextClaimer() {
        // SimJson::object() enqueues a job with no fields set.
        const QString uuid = _backend->enqueueJob(SimJson::object());
        auto api = client();
        JobsApi jobs(*api);
        const auto first = test::await(jobs.claimNextJob());
        QVERIFY(first && first->claimToken);
        // While the first claim holds its lease, a second claim finds nothing.
        QCOMPARE(test::await(jobs.claimNextJob()), std::nullopt);

        const auto renewed = test::await(jobs.renewJob(uuid, *first->claimToken));
        QCOMPARE(renewed.renewal, LeaseRenewal::renewed);
        // A successful renewal grants a fresh 30-second lease.
        QCOMPARE(renewed.leaseSeconds, 30);

        // Advancing the simulated clock 31 seconds passes the 30-second lease without any real
        // waiting.
        _backend->advanceClock(31);
        const auto second = test::await(jobs.claimNextJob());
        QVERIFY(second && second->claimToken);
        QCOMPARE(second->uuid, uuid);
        QVERIFY(*second->claimToken != *first->claimToken);

        // With the stale token, renew reports superseded. The refusals differ in sign:
        // failClaimedJob returns false, completeClaimedJob returns true.
        QCOMPARE(test::await(jobs.renewJob(uuid, *first->claimToken)).renewal, LeaseRenewal::superseded);
        JobFailRequestDto failure;
        failure.errorMessage = QStringLiteral("late");
        failure.claimToken = first->claimToken;
        QCOMPARE(test::await(jobs.failClaimedJob(uuid, failure)), false);
        QCOMPARE(test::await(jobs.completeClaimedJob(uuid, *first->claimToken)), true);
        // The status is still claimed, so none of the stale reports changed the job.
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("claimed"));

        QCOMPARE(test::await(jobs.completeClaimedJob(uuid, *second->claimToken)), false);
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        // Once the job is printed, renewing under the current token reports alreadyPrinted.
        QCOMPARE(test::await(jobs.renewJob(uuid, *second->claimToken)).renewal, LeaseRenewal::alreadyPrinted);
    }

    // The long limit is twice the ordinary one: 1000 ms becomes 2000 ms. A 1200 ms delay lets the
    // claim, which uses the long limit, succeed. The completion, held to the ordinary limit, times
    // out.
    void claimWaitsTwiceTheOrdinaryLimit() {
        _backend->enqueueJob(SimJson::object());
        auto api = client(std::chrono::milliseconds(1000));
        JobsApi jobs(*api);
        QCOMPARE(api->longTimeout(), std::chrono::milliseconds(2000));
        SimFault late;
        late.path = "/api/agent/jobs/*";
        late.delayMs = 1200; // between the ordinary and the long limit
        // No count is set here, because the delay must hit both the claim and the completion for
        // the completion to time out.
        _backend->addFault(late);
        QVERIFY(test::await(jobs.claimNextJob()).has_value());
        const std::exception_ptr error = errorOf(jobs.completeJob(QStringLiteral("job-1")));
        QCOMPARE(kindOf(error), QStringLiteral("timeout"));
        // friendlyErrorMessage turns the timeout into the user-facing text.
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("The server did not answer in time. Check Wi-Fi and try again."));
    }

    // The backend did the work but the answer never came: the client cannot tell, and says so.
    void droppedAnswerAfterTheWorkWasDone() {
        const QString uuid = _backend->enqueueJob(SimJson::object());
        auto api = client();
        JobsApi jobs(*api);
        const auto job = test::await(jobs.claimNextJob());
        SimFault drop;
        drop.path = "/api/agent/jobs/*";
        // With dropAnswer, the backend performs the request but no reply reaches the client, which
        // reports a connection error.
        drop.action = SimFault::Action::dropAnswer;
        drop.times = 1;
        _backend->addFault(drop);
        QCOMPARE(kindOf(errorOf(jobs.completeClaimedJob(uuid, *job->claimToken))),
                 QStringLiteral("connection"));
        // The job is printed even though the client saw only a failure.
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        // Completing again under the same claim is harmless.
        QCOMPARE(test::await(jobs.completeClaimedJob(uuid, *job->claimToken)), false);
    }

    // An empty list triggers no request at all.
    void offlinePrintsWithEmptyListSendNothing() {
        auto api = client();
        JobsApi jobs(*api);
        test::await(jobs.reportOfflinePrints(nlohmann::ordered_json::array()));
        QVERIFY(_backend->requestLog().empty());
    }

    void jobMonitorFetchesTheHistory() {
        // The first enqueued job carries a display_label and is the one claimed and completed
        // below. The second stays waiting.
        _backend->enqueueJob(SimJson{{"payload", {{"display_label", "Table 9"}}}});
        _backend->enqueueJob(SimJson::object());
        auto api = client();
        JobsApi agentJobs(*api);
        const auto job = test::await(agentJobs.claimNextJob());
        test::await(agentJobs.completeClaimedJob(job->uuid, *job->claimToken));

        ApiClientOptions options;
        // The monitor builds its own client, so it must be given the backend's certificate
        // authority to accept the backend's TLS certificate.
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        JobMonitorService monitor(options);
        AgentConfig::Fields fields;
        fields.agentId = _backend->agentId();
        fields.agentSecret = _backend->agentSecret();
        fields.serverUrl = _backend->baseUrl();
        const QList<PrintJobRecordDto> jobs = test::await(monitor.fetch(AgentConfig(fields)));
        QCOMPARE(jobs.size(), 2);
        // The later-enqueued job, still waiting, is listed before the printed one.
        QVERIFY(jobs[0].isWaiting()); // newest first
        QVERIFY(jobs[1].isPrinted());
        // title() is taken from the payload's display_label.
        QCOMPARE(jobs[1].title(), QStringLiteral("Table 9"));
        // The history request asks for at most 50 entries through the limit query.
        QCOMPARE(_backend->requestsTo("/api/agent/jobs").at(0).target,
                 QByteArray("/api/agent/jobs?limit=50"));

        // Once credentials are revoked, fetch throws AuthRevokedException instead of returning a
        // list.
        _backend->setCredentialsRevoked(true);
        QVERIFY_THROWS_EXCEPTION(AuthRevokedException, test::await(monitor.fetch(AgentConfig(fields))));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestJobsApi)
#include "tst_jobs_api.moc"
