// Pairing against the simulated venue backend on a manual clock: the confirmation poll's limits,
// how it ends, and that an abandoned pairing hands back nothing to save.
#include "data/api/api_client.h"
#include "data/api/venue_api.h"
#include "services/pairing/pairing_service.h"
#include "shared/agent_exceptions.h"
#include "shared/app_identity.h"
#include "shared/friendly_error_message.h"
#include "simulated_venue_backend.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

namespace {

constexpr char kKey[] = "vr-demo-cafe";

// Where a poll that runs in the background stands.
struct PollOutcome {
    bool done = false;
    std::optional<AgentConfig> config;
    QString error;
};

QCoro::Task<> follow(QCoro::Task<std::optional<AgentConfig>> poll, std::shared_ptr<PollOutcome> outcome) {
    try {
        outcome->config = co_await poll;
    } catch (const std::exception& error) {
        outcome->error = friendlyErrorMessage(error);
    }
    outcome->done = true;
}

} // namespace

class TestPairingService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimulatedVenueBackend> _backend;
    std::shared_ptr<test::ManualClock> _clock;
    std::unique_ptr<PairingService> _service;
    std::vector<QCoro::Task<>> _followers;

    size_t statusChecks() const { return _backend->requestsTo("/api/agent/pair/status").size(); }

    PairingInProgress begin() {
        return test::await(_service->beginPairing(QStringLiteral("482913"), QStringLiteral("Kasir 1"),
                                                  QLatin1String(kKey), _backend->baseUrl()));
    }

    std::shared_ptr<PollOutcome> startPoll(const QString& agentId, PairingService& service) {
        auto outcome = std::make_shared<PollOutcome>();
        _followers.push_back(follow(service.pollUntilConfirmed(agentId, QStringLiteral("  Kasir 1 "),
                                                               QLatin1String(kKey), _backend->baseUrl()),
                                    outcome));
        return outcome;
    }

    // The poll's next status check has been answered and it waits for the clock, or it ended.
    bool settled(const PollOutcome& outcome, size_t checks) {
        return QTest::qWaitFor(
            [&] { return outcome.done || (statusChecks() == checks && _clock->pendingSleeps() >= 1); }, 5000);
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _backend = std::make_unique<SimulatedVenueBackend>();
        QVERIFY(_backend->start());
        _clock = std::make_shared<test::ManualClock>();
        PairingServiceOptions options;
        options.clock = _clock;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        _service = std::make_unique<PairingService>(options);
    }

    void cleanup() {
        _service.reset();
        _followers.clear();
    }

    void confirmationGivesTheNewConfiguration() {
        const PairingInProgress pairing = begin();
        QCOMPARE(pairing.codeB.size(), 6);
        const SimJson sent =
            SimJson::parse(_backend->requestsTo("/api/agent/pair/init").at(0).body.toStdString());
        QCOMPARE(sent["platform"], "windows");
        QCOMPARE(sent["device_info"]["app_version"], kVersionName);
        QCOMPARE(sent["device_info"]["app_build"], std::to_string(kBuildNumber));
        if (QSysInfo::productType() != u"windows") {
            // Values that cannot be read are left out rather than sent empty.
            QVERIFY(!sent["device_info"].contains("os_name"));
        }

        const auto outcome = startPoll(pairing.agentId, *_service);
        QVERIFY(settled(*outcome, 1));
        QVERIFY(!outcome->done);
        QVERIFY(_backend->confirmPairing(pairing.agentId));
        _clock->advance(std::chrono::seconds(2));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->error, QString());
        QVERIFY(outcome->config);

        AgentConfig::Fields expected;
        expected.agentId = pairing.agentId;
        expected.agentSecret = _backend->agentSecret();
        expected.serverUrl = _backend->baseUrl();
        expected.pairingKey = QLatin1String(kKey);
        expected.venueId = QStringLiteral("7");
        expected.venueName = QStringLiteral("Demo Cafe");
        expected.venueSlug = QStringLiteral("demo-cafe");
        expected.deviceName = QStringLiteral("Kasir 1");
        QCOMPARE(*outcome->config, AgentConfig(expected));
        QCOMPARE(statusChecks(), size_t(2));

        // The credentials work for the paired agent's own calls.
        ApiClientOptions apiOptions;
        apiOptions.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        ApiClient api(outcome->config->serverUrl(), outcome->config->agentId(),
                      outcome->config->agentSecret(), apiOptions);
        QCOMPARE(test::await(VenueApi(api).getServiceAreasResponse()).serviceAreas.size(), 2);
    }

    // Waiting statuses, known or not, keep the poll going every 2 seconds until 300 have passed.
    void pollGivesUpAfterTheConfirmationWindow() {
        const PairingInProgress pairing = begin();
        for (const char* waiting : {R"({"status":"pending_a"})", R"({"status":"on_hold"})"}) {
            SimFault fault;
            fault.path = "/api/agent/pair/status";
            fault.status = 200;
            fault.body = waiting;
            fault.times = 1;
            _backend->addFault(fault);
        }
        const QDateTime started = _clock->now();
        const auto outcome = startPoll(pairing.agentId, *_service);
        for (size_t check = 1; !outcome->done; ++check) {
            QVERIFY2(settled(*outcome, check), qPrintable(QString::number(check)));
            if (!outcome->done) {
                _clock->advance(std::chrono::seconds(2));
            }
        }
        QCOMPARE(outcome->error,
                 QStringLiteral("Pairing timed out — your admin did not confirm Code B in time. "
                                "Start pairing again from the beginning."));
        QCOMPARE(statusChecks(), size_t(150));
        QCOMPARE(started.secsTo(_clock->now()), 300);
    }

    void pollEndsAtOnceOnAFinalAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("expired")
            << 200 << QByteArray(R"({"status":"expired"})")
            << "Code A has expired. Ask your admin to generate a new code in Filament, then "
               "start pairing again from the beginning.";
        QTest::newRow("rejected")
            << 200 << QByteArray(R"({"status":"rejected"})")
            << "Your admin refused the pairing. Check with them whether the Code B shown in "
               "this app matches the one shown in Filament.";
        QTest::newRow("confirmed without secret")
            << 200 << QByteArray(R"({"status":"confirmed","venue_name":"Demo Cafe"})")
            << "The server said the pairing was confirmed but sent no credentials. Start pairing again from "
               "the "
               "beginning.";
        QTest::newRow("confirmed with an empty secret")
            << 200 << QByteArray(R"({"status":"confirmed","agent_secret":""})")
            << "The server said the pairing was confirmed but sent no credentials. Start pairing again from "
               "the "
               "beginning.";
        QTest::newRow("session gone")
            << 404 << QByteArray()
            << "The pairing session expired before your admin could confirm it. Start "
               "pairing again from the beginning.";
        QTest::newRow("server trouble, no retry")
            << 503 << QByteArray(R"({"message":"maintenance"})")
            << "The server had a problem checking the pairing status — maintenance.";
        QTest::newRow("unreadable") << 200 << QByteArray("not json")
                                    << "The server returned data this app could not read. Try again.";
    }

    void pollEndsAtOnceOnAFinalAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const PairingInProgress pairing = begin();
        SimFault fault;
        fault.path = "/api/agent/pair/status";
        fault.status = status;
        fault.body = body;
        _backend->addFault(fault);
        const auto outcome = startPoll(pairing.agentId, *_service);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->error, message);
        QVERIFY(!outcome->config);
        QCOMPARE(statusChecks(), size_t(1));
    }

    // "Cancel and start over": the abandoned poll stops and hands back nothing, even when the
    // admin confirms afterwards, so nothing can overwrite what is stored.
    void abandonedPollHandsBackNothing() {
        const PairingInProgress pairing = begin();
        const auto outcome = startPoll(pairing.agentId, *_service);
        QVERIFY(settled(*outcome, 1));
        _service->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QVERIFY(!outcome->config);
        QCOMPARE(outcome->error, QString());

        QVERIFY(_backend->confirmPairing(pairing.agentId));
        _clock->advance(std::chrono::seconds(10));
        QCOMPARE(statusChecks(), size_t(1));

        // Only the polls running at the time are abandoned: starting over works.
        const PairingInProgress again = begin();
        QVERIFY(_backend->confirmPairing(again.agentId));
        const auto next = startPoll(again.agentId, *_service);
        QTRY_VERIFY_WITH_TIMEOUT(next->done, 5000);
        QVERIFY(next->config);
        QCOMPARE(next->config->agentId(), again.agentId);
    }

    void abandoningDropsTheStatusCallInFlight() {
        const PairingInProgress pairing = begin();
        QVERIFY(_backend->confirmPairing(pairing.agentId));
        SimFault late;
        late.path = "/api/agent/pair/status";
        late.delayMs = 4000;
        late.times = 1;
        _backend->addFault(late);
        const auto outcome = startPoll(pairing.agentId, *_service);
        QTRY_COMPARE_WITH_TIMEOUT(statusChecks(), size_t(1), 5000);
        _service->cancel();
        // Well inside the backend's delay: the confirmed answer never arrives.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 2000);
        QVERIFY(!outcome->config);
        QCOMPARE(outcome->error, QString());
    }

    void destroyingTheServiceAbandonsItsPolls() {
        const PairingInProgress pairing = begin();
        const auto outcome = startPoll(pairing.agentId, *_service);
        QVERIFY(settled(*outcome, 1));
        _service.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QVERIFY(!outcome->config);
    }

    void formRules_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("example key in capitals") << "key"
                                                 << " VR-6B72 "
                                                 << "";
        QTest::newRow("pk_ key") << "key"
                                 << "pk_live_1"
                                 << "";
        QTest::newRow("blank key") << "key"
                                   << "   "
                                   << "Pairing key is required";
        QTest::newRow("other key") << "key"
                                   << "6B72"
                                   << "Key must start with \"vr-\"";
        QTest::newRow("device name") << "device"
                                     << "Kasir 1"
                                     << "";
        QTest::newRow("blank device name") << "device"
                                           << " "
                                           << "Device name is required";
        QTest::newRow("six letters") << "code"
                                     << "abcdef"
                                     << "";
        QTest::newRow("padded code") << "code"
                                     << " 123456 "
                                     << "";
        QTest::newRow("blank code") << "code"
                                    << ""
                                    << "Pairing code is required";
        QTest::newRow("short code") << "code"
                                    << "12345"
                                    << "Code must be 6 digits";
        QTest::newRow("long code") << "code"
                                   << "1234567"
                                   << "Code must be 6 digits";
    }

    void formRules() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, error);
        const std::optional<QString> found = field == u"key"      ? pairingKeyError(value)
                                             : field == u"device" ? deviceNameError(value)
                                                                  : pairingCodeError(value);
        QCOMPARE(found.value_or(QString()), error);
    }
};

QTEST_GUILESS_MAIN(TestPairingService)
#include "tst_pairing_service.moc"
