#include "data/api/api_client.h"
#include "data/api/dtos/heartbeat_response_dto.h"
#include "data/api/heartbeat_api.h"
#include "services/heartbeat/heartbeat_request_dto.h"
#include "services/heartbeat/heartbeat_scheduler.h"
#include "shared/agent_exceptions.h"
#include "shared/remote_log_buffer.h"
#include "simulated_venue_backend.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <qcoro/qcorosignal.h>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBound = 5000;

class Gate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// What a fake send-heartbeat operation saw and does: it counts calls, fails while told to, and
// holds every call at the gate while there is one.
struct FakeSend {
    int calls = 0;
    int finished = 0;
    bool fails = false;
    Gate* gate = nullptr;
};

HeartbeatScheduler::Send fakeSend(std::shared_ptr<FakeSend> fake) {
    return [fake]() -> QCoro::Task<> {
        ++fake->calls;
        if (fake->gate != nullptr) {
            auto opened = qCoro(fake->gate, &Gate::opened);
            co_await opened;
        }
        ++fake->finished;
        if (fake->fails) {
            throw NetworkException(QStringLiteral("The server could not be reached"));
        }
    };
}

// The messages of the logged blocks since the last call, with their levels; rules, times and
// error texts are left out.
QStringList loggedMessages() {
    QStringList messages;
    for (const DiagnosticLineDto& line : RemoteLogBuffer::instance().take(RemoteLogBuffer::kCapacity)) {
        if (line.text.startsWith(QStringLiteral("│ Heartbeat"))) {
            messages.append(diagnosticLineLevelWire(line.level) + u' ' + line.text.mid(2));
        }
    }
    return messages;
}

} // namespace

class TestHeartbeatScheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        RemoteLogBuffer::instance().stopCollecting();
        RemoteLogBuffer::instance().startCollecting();
    }
    void cleanup() { RemoteLogBuffer::instance().stopCollecting(); }

    void startSendsAtOnceThenEveryPeriod() {
        QCOMPARE(HeartbeatScheduler(fakeSend(std::make_shared<FakeSend>())).period(),
                 std::chrono::milliseconds(60000));

        auto fake = std::make_shared<FakeSend>();
        auto clock = std::make_shared<test::ManualClock>();
        HeartbeatScheduler scheduler(fakeSend(fake), std::chrono::milliseconds(10), clock);
        scheduler.start();
        QCOMPARE(fake->calls, 1);
        QVERIFY(scheduler.isRunning());
        clock->advance(std::chrono::milliseconds(20));
        QTRY_VERIFY_WITH_TIMEOUT(fake->calls >= 3, kBound);

        scheduler.stop();
        QVERIFY(!scheduler.isRunning());
        const int before = fake->calls;
        scheduler.start();
        QCOMPARE(fake->calls, before + 1);
    }

    void oneSendAtATime() {
        Gate gate;
        auto fake = std::make_shared<FakeSend>();
        fake->gate = &gate;
        HeartbeatScheduler scheduler(fakeSend(fake));

        scheduler.start();
        scheduler.sendNow();
        scheduler.sendNow();
        QCOMPARE(fake->calls, 1);
        QVERIFY(scheduler.isSending());

        // Stopping leaves the send in flight to finish.
        scheduler.stop();
        Q_EMIT gate.opened();
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.isSending(), kBound);
        QCOMPARE(fake->finished, 1);

        scheduler.sendNow();
        QCOMPARE(fake->calls, 2);
        Q_EMIT gate.opened();
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.isSending(), kBound);
    }

    void aFailureStreakLogsItsStartAndItsEnd() {
        auto fake = std::make_shared<FakeSend>();
        fake->fails = true;
        HeartbeatScheduler scheduler(fakeSend(fake));

        for (int i = 0; i < 5; ++i) {
            scheduler.sendNow();
        }
        QCOMPARE(fake->calls, 5);
        QCOMPARE(scheduler.failures(), 5);
        QCOMPARE(loggedMessages(), QStringList{QStringLiteral("warning Heartbeat failed")});

        fake->fails = false;
        scheduler.sendNow();
        scheduler.sendNow();
        QCOMPARE(scheduler.failures(), 0);
        QCOMPARE(loggedMessages(),
                 QStringList{QStringLiteral("info Heartbeat sent again after 5 failed attempt(s)")});

        // A new streak is reported again.
        fake->fails = true;
        scheduler.sendNow();
        QCOMPARE(loggedMessages(), QStringList{QStringLiteral("warning Heartbeat failed")});
    }

    void aSendOutlivingItsSchedulerEndsQuietly() {
        Gate gate;
        auto fake = std::make_shared<FakeSend>();
        fake->gate = &gate;
        fake->fails = true;
        auto scheduler = std::make_unique<HeartbeatScheduler>(fakeSend(fake));
        scheduler->sendNow();
        scheduler.reset();

        Q_EMIT gate.opened();
        QTRY_COMPARE_WITH_TIMEOUT(fake->finished, 1, kBound);
        QCOMPARE(loggedMessages(), QStringList());
    }

    // The runtime's send as it will be: a real body to the simulated backend, the answer read back.
    void heartbeatsAgainstTheBackend() {
        test::SimulatedVenue venue(std::chrono::seconds(5));
        QVERIFY(venue.started);
        SimulatedVenueBackend& backend = *venue.backend;
        ApiClient& api = *venue.api;
        backend.setHeartbeatAnswer(Json::parse(R"({
            "diagnostics": {"enabled": true},
            "log_requests": [{"uuid": "lr-9"}, {"status": "open"}],
            "print_config_version": 12.7,
            "app_update": {"mode": "auto", "release": {"build": 57}}})"));

        std::optional<HeartbeatResponseDto> response;
        HeartbeatScheduler scheduler([&]() -> QCoro::Task<> {
            const Json body = heartbeatRequestBody(std::chrono::milliseconds(0), 3, 41, {}, 11, std::nullopt);
            auto call = HeartbeatApi(api).heartbeat(body);
            const Json answer = co_await call;
            response = HeartbeatResponseDto::fromJson(answer);
        });

        scheduler.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.isSending(), kBound);
        QCOMPARE(
            QString::fromStdString(backend.receivedJson()["heartbeats"][0]["body"].dump()),
            QStringLiteral(
                R"({"loop_blocked_for_ms":0,"app_patch":3,"app_build":41,)"
                R"("capabilities":{"targeted_jobs":true,"lease_renew":true,"claim_token":true,"route_cache":1},)"
                R"("print_config_version_seen":11})"));
        QVERIFY(response);
        QVERIFY(response->diagnosticsEnabled);
        QCOMPARE(response->diagnosticsUntil, std::nullopt);
        QCOMPARE(response->logRequestIds, QStringList{QStringLiteral("lr-9")});
        QCOMPARE(response->printConfigVersion, std::optional<qint64>(12));
        QVERIFY(response->appUpdate);
        QCOMPARE(response->appUpdate->value("mode", ""), "auto");

        // An unexpected status is an empty answer, not a failure.
        SimFault serverError;
        serverError.path = "/api/agent/heartbeat";
        serverError.status = 500;
        serverError.body = R"({"diagnostics": {"enabled": true}})";
        serverError.times = 1;
        backend.addFault(serverError);
        response.reset();
        scheduler.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.isSending(), kBound);
        QVERIFY(response);
        QVERIFY(!response->diagnosticsEnabled);
        QVERIFY(response->logRequestIds.isEmpty());
        QCOMPARE(response->printConfigVersion, std::nullopt);
        QCOMPARE(response->appUpdate, std::nullopt);
        QCOMPARE(scheduler.failures(), 0);
        QCOMPARE(loggedMessages(), QStringList());

        // Revoked credentials are a failed heartbeat.
        backend.setCredentialsRevoked(true);
        scheduler.sendNow();
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.isSending(), kBound);
        QCOMPARE(scheduler.failures(), 1);
        QCOMPARE(loggedMessages(), QStringList{QStringLiteral("warning Heartbeat failed")});
    }
};

QTEST_GUILESS_MAIN(TestHeartbeatScheduler)
#include "tst_heartbeat_scheduler.moc"
