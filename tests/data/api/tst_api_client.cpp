// The transport underneath every backend call: the identity headers, the time limits, how the
// connection's failures read, and closing.
#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "data/api/venue_api.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/transport_errors.h"
#include "simulated_venue_backend.h"
#include "support/api_outcomes.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_test.h"
#include "support/test_env.h"

#include <QtNetwork/QTcpServer>
#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using test::errorOf;
using test::kindOf;
using test::scriptAnswer;

// Each slot runs against the fixture's simulated backend, and the assertions read
// requestLog().at(0) as the request the slot itself just made.
class TestApiClient : public test::SimulatedBackendTest {
    Q_OBJECT

private:
    // Builds a client with the chosen credentials instead of the fixture's own. The simulator's
    // test authority is added as an extra CA so the HTTPS connection to it succeeds, and the 5 s
    // limit keeps failing cases short.
    std::unique_ptr<ApiClient> clientAs(const QString& agentId, const QString& secret) {
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(5);
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        return std::make_unique<ApiClient>(_backend->baseUrl(), agentId, secret, options);
    }

private Q_SLOTS:
    // Three credential shapes: both values set, only a secret, and neither. Each header is
    // expected exactly when its own value is non-empty, whatever the other value is.
    void credentialHeaders_data() {
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("secret");
        QTest::newRow("paired") << "agent-sim-1"
                                << "sim-secret-7f3a";
        QTest::newRow("empty agent id still sends the secret") << ""
                                                               << "sim-secret-7f3a";
        QTest::newRow("unpaired sends neither") << ""
                                                << "";
    }

    void credentialHeaders() {
        QFETCH(QString, agentId);
        QFETCH(QString, secret);
        auto api = clientAs(agentId, secret);
        // The call's result is ignored. Only the headers that reached the backend are checked, so
        // the test holds whether or not the simulator accepts these credentials.
        errorOf(JobsApi(*api).claimNextJob());
        const auto request = _backend->requestLog().at(0);
        QCOMPARE(request.header("X-Agent-Id").has_value(), !agentId.isEmpty());
        QCOMPARE(request.header("Authorization").has_value(), !secret.isEmpty());
        if (!secret.isEmpty()) {
            // The secret goes out as a Bearer token in UTF-8.
            QCOMPARE(*request.header("Authorization"), "Bearer " + secret.toUtf8());
        }
        // Accept is expected in every row, the unpaired one included.
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    }

    // The uuid holds '/', a space, '?', '#' and a non-ASCII letter. Each must be percent-encoded,
    // the letter as its two UTF-8 bytes, so the whole uuid stays one path segment and the backend
    // still reaches the complete endpoint and marks the job printed.
    void pathParametersArePercentEncoded() {
        const QString uuid = _backend->enqueueJob(SimJson{{"uuid", "a/b c?d#é"}});
        auto api = client();
        test::await(JobsApi(*api).completeJob(uuid));
        QCOMPARE(_backend->requestLog().at(0).target,
                 QByteArray("/api/agent/jobs/a%2Fb%20c%3Fd%23%C3%A9/complete"));
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
    }

    // With no options the defaults are expected to be 10 s for ordinary calls and twice that, 20
    // s, for the long limit.
    void defaultLimits() {
        ApiClient api(QStringLiteral("https://example.invalid"), QString(), QString());
        QCOMPARE(api.timeout(), std::chrono::milliseconds(10000));
        QCOMPARE(api.longTimeout(), std::chrono::milliseconds(20000));
    }

    // The time limit of a call is kept by the injected clock, not by a timer of the client's own.
    void timeLimitFollowsTheClock() {
        auto clock = std::make_shared<test::ManualClock>();
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(30);
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        options.clock = clock;
        ApiClient api(_backend->baseUrl(), _backend->agentId(), _backend->agentSecret(), options);
        // The fault holds the first matching request for 5 s of real time, so no answer can arrive
        // before the manual clock runs out. times = 1 limits the fault to that one request.
        SimFault late;
        late.path = "/api/agent/jobs/*";
        late.delayMs = 5000;
        late.times = 1;
        _backend->addFault(late);
        QCoro::Task<> call = JobsApi(api).completeJob(QStringLiteral("j"));
        // Waits until the request has reached the backend, so the clock only moves once the call
        // is in flight.
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestLog().size(), size_t(1), 5000);
        // At 29 of the 30 s the call must still be pending. The last second brings it to exactly
        // 30 s, and the call must then end with kind timeout within 2 s of real time, well inside
        // the 5 s fault delay.
        clock->advance(std::chrono::seconds(29));
        QVERIFY(!call.isReady());
        clock->advance(std::chrono::seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(call.isReady(), 2000);
        QCOMPARE(kindOf(errorOf(std::move(call))), QStringLiteral("timeout"));
    }

    // Listening and then closing reserves a local port that nothing listens on, so the connection
    // is refused before any TLS takes place.
    void transportFailuresReadAsSentences() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(5);
        ApiClient refused(QStringLiteral("https://127.0.0.1:%1").arg(closedPort), QStringLiteral("a"),
                          QStringLiteral("s"), options);
        std::exception_ptr error = errorOf(JobsApi(refused).completeJob(QStringLiteral("j")));
        QCOMPARE(kindOf(error), QStringLiteral("connection"));
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral(
                     "No connection to the server. Make sure Wi-Fi is on and the Server URL is correct."));

        // Without the test authority the simulator's certificate is not trusted.
        ApiClient untrusting(_backend->baseUrl(), QStringLiteral("a"), QStringLiteral("s"), options);
        // Expected to be classed as tls. The empty request log afterwards shows that neither this
        // failure nor the refused one left a request at the backend.
        error = errorOf(JobsApi(untrusting).completeJob(QStringLiteral("j")));
        QCOMPARE(kindOf(error), QStringLiteral("tls"));
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("Secure connection problem (HTTPS). Make sure the Server URL is correct."));
        QVERIFY(_backend->requestLog().empty());

        // A reset fault drops the connection during the request, which also reads as a connection
        // failure. clearFaults keeps the fault from hitting the next call.
        auto api = client();
        SimFault reset;
        reset.path = "/api/agent/jobs/next";
        reset.action = SimFault::Action::reset;
        _backend->addFault(reset);
        QCOMPARE(kindOf(errorOf(JobsApi(*api).claimNextJob())), QStringLiteral("connection"));
        _backend->clearFaults();

        // A 200 whose body is not JSON gets the unreadable-data sentence instead of a transport
        // one.
        scriptAnswer(*_backend, "/api/agent/jobs/next", 200, "not json");
        error = errorOf(JobsApi(*api).claimNextJob());
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("The server returned data this app could not read. Try again."));
    }

    // The 3 s delay keeps claimNextJob pending while the zero-delay timer closes the client from
    // the event loop. The pending call must then end with kind http, and a call started after
    // close fails the same way.
    void closeEndsCallsInFlight() {
        auto api = client();
        SimFault late;
        late.path = "/api/agent/jobs/next";
        late.delayMs = 3000;
        _backend->addFault(late);
        auto call = JobsApi(*api).claimNextJob();
        QTimer::singleShot(0, api.get(), [&api] { api->close(); });
        QCOMPARE(kindOf(errorOf(std::move(call))), QStringLiteral("http"));
        QCOMPARE(kindOf(errorOf(JobsApi(*api).completeJob(QStringLiteral("j")))), QStringLiteral("http"));
    }

    // A 502 on any agent path must surface as a NetworkException carrying that status. Reaching
    // QFAIL means the call succeeded.
    void networkExceptionKeepsTheStatus() {
        scriptAnswer(*_backend, "/api/agent/*", 502, {});
        auto api = client();
        try {
            test::await(VenueApi(*api).getVenuePrinters());
            QFAIL("no error");
        } catch (const NetworkException& e) {
            QCOMPARE(e.statusCode(), 502);
        }
    }

    // kind selects the exception thrown by the matching case of the switch below. context is the
    // second argument to friendlyErrorMessage.
    void friendlyMessagesByKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("expected");
        // The context x does not change the message for revoked credentials.
        QTest::newRow("agent exception") << 0 << "x"
                                         << "Agent credentials revoked or invalid";
        QTest::newRow("lease lost") << 1 << ""
                                    << "Not printed: gone";
        QTest::newRow("json type error") << 2 << ""
                                         << "The server returned data this app could not read. Try again.";
        QTest::newRow("number format") << 3 << ""
                                       << "The server returned data this app could not read. Try again.";
        QTest::newRow("http client") << 4 << ""
                                     << "HTTP error: Protocol error";
        QTest::newRow("unknown with context")
            << 5 << "the sales report"
            << "Could not finish the sales report. Try again, or contact support.";
        // A context of only spaces counts as blank and gives the generic sentence.
        QTest::newRow("unknown, blank context") << 5 << "  "
                                                << "Something went wrong. Try again, or contact support.";
        // A thrown int, which is not a std::exception, still gets the generic sentence.
        QTest::newRow("not even std::exception") << 6 << ""
                                                 << "Something went wrong. Try again, or contact support.";
    }

    void friendlyMessagesByKind() {
        QFETCH(int, kind);
        QFETCH(QString, context);
        QFETCH(QString, expected);
        std::exception_ptr error;
        try {
            switch (kind) {
            case 0:
                throw AuthRevokedException();
            case 1:
                throw LeaseLostException(QStringLiteral("Not printed: gone"));
            case 2:
                (void)nlohmann::ordered_json("text").get<int>();
                break;
            case 3:
                (void)std::stoi("abc");
                break;
            case 4:
                throw HttpClientError(QStringLiteral("Protocol error"));
            case 5:
                throw std::runtime_error("disk full");
            default:
                throw 42;
            }
        } catch (...) {
            error = std::current_exception();
        }
        QVERIFY(error);
        QCOMPARE(friendlyErrorMessage(error, context), expected);
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
