#include "config/config_storage.h"
#include "data/escpos/drawer_kick.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/agent_runtime.h"
#include "runtime/backend_jobs_feature.h"
#include "services/lan/local_ingest_server.h"
#include "services/lifecycle/app_installer_service.h"
#include "services/printing/bluetooth_print_waiters.h"
#include "services/printing/device_print_routing.h"
#include "services/printing/print_config_store.h"
#include "services/printing/serial_bluetooth_printer_service.h"
#include "shared/app_identity.h"
#include "simulated_serial_printer.h"
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"
#include "state/agent_state.h"
#include "support/agent_files.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"
#include "support/test_records.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimPrinterBehaviour;
using fakes::SimulatedTcpPrinter;
using fakes::SimulatedVenueBackend;

namespace {

constexpr int kWait = 15000;

PrinterBinding bindingTo(const SimulatedTcpPrinter& printer) {
    return test::bindingTo(test::localPrinter(printer.port()));
}

} // namespace

class TestAgentRuntime : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::AgentFiles> _files;
    std::unique_ptr<SimulatedVenueBackend> _backend;
    std::unique_ptr<SimulatedTcpPrinter> _printer;
    std::unique_ptr<AgentState> _state;
    std::unique_ptr<AgentRuntime> _runtime;

    AgentRuntime::Parts partsFor(std::shared_ptr<Clock> clock = SystemClock::shared()) const {
        AgentRuntime::Parts parts;
        parts.state = _state.get();
        parts.idempotency = _files->idempotency;
        parts.outbox = _files->outbox;
        parts.clock = clock;
        parts.apiOptions.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        parts.localIntakeEnabled = false;
        parts.readNetworkAddresses = [] {
            return QStringList{QStringLiteral("192.168.1.20")};
        };
        return parts;
    }

    void startWith(std::optional<AgentConfig> config, std::shared_ptr<Clock> clock = SystemClock::shared(),
                   std::function<void(AgentRuntime::Parts&)> adjust = {}) {
        _state =
            std::make_unique<AgentState>(_files->storage, std::move(config), AgentStateSettings{}, clock);
        AgentRuntime::Parts parts = partsFor(clock);
        if (adjust) {
            adjust(parts);
        }
        _runtime = std::make_unique<AgentRuntime>(std::move(parts));
    }

    qsizetype requestCount(const SimulatedVenueBackend& backend, const char* path) const {
        return qsizetype(backend.requestsTo(QByteArray(path)).size());
    }

    QString enqueueReceipt(SimulatedVenueBackend& backend) const {
        return backend.enqueueJob(SimJson{{"type", "print"},
                                          {"service_area_id", 1},
                                          {"document", "receipt"},
                                          {"payload", {{"header", "Kopi Senja"}, {"total", "Rp 25.000"}}}});
    }

    // Posts a print to the runtime's local intake and answers the status of the reply; 0 when
    // no whole answer came.
    int postLocalPrint(const nlohmann::ordered_json& job) const {
        const QString token = test::await(_state->storage().loadOrCreateLocalIngestToken());
        const QByteArray body = QByteArray::fromStdString(job.dump());
        QTcpSocket socket;
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, quint16(*_state->localIngestPort()));
        socket.write("POST /local/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                     "X-Local-Token: " +
                     token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                     body);
        const auto answered = [&] {
            const qsizetype end = received.indexOf("\r\n\r\n");
            const qsizetype length = received.indexOf("Content-Length: ");
            return end >= 0 && length >= 0 &&
                   received.size() - end - 4 >=
                       received.mid(length + 16, received.indexOf("\r\n", length) - length - 16).toLongLong();
        };
        if (!QTest::qWaitFor(answered, kWait)) {
            return 0;
        }
        return received.mid(9, 3).toInt();
    }

    QString jobStatus(const QString& uuid) const {
        const auto* job = _backend->job(uuid);
        return job ? job->status : QString();
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _files = std::make_unique<test::AgentFiles>();
        _backend = std::make_unique<SimulatedVenueBackend>();
        QVERIFY(_backend->start());
        _printer = std::make_unique<SimulatedTcpPrinter>();
        QVERIFY(_printer->listen());
    }

    void cleanup() {
        _runtime.reset();
        _state.reset();
        _printer.reset();
        _backend.reset();
        _files.reset();
    }

    void shortFailureReasonFoldsAndCuts_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QStringLiteral("Printer offline") << QStringLiteral("Printer offline");
        QTest::newRow("white space folded")
            << QStringLiteral("  Printer\n\toffline \r\n now ") << QStringLiteral("Printer offline now");
        const QString line = QStringLiteral("x").repeated(99);
        const QString long300 =
            line + QStringLiteral("\n") + line + QStringLiteral("\n") + line + QStringLiteral("\n");
        QTest::newRow("300 characters over lines")
            << long300 << (line + QStringLiteral(" ") + line.left(57) + QStringLiteral("..."));
        QTest::newRow("exactly 160") << QStringLiteral("y").repeated(160)
                                     << QStringLiteral("y").repeated(160);
    }

    void shortFailureReasonFoldsAndCuts() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString reason = shortFailureReason(message);
        QCOMPARE(reason, expected);
        QVERIFY(reason.size() <= 160);
    }

    void pairedWithoutBindingSendsHeartbeatsButRunsNoLoopUntilABindingIsSaved() {
        startWith(test::configFor(*_backend, {}));
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat") >= 1, kWait);
        QVERIFY(_runtime->isHeartbeatRunning());
        QVERIFY(!_runtime->isLoopRunning());
        QCOMPARE(requestCount(*_backend, "/api/agent/jobs/next"), 0);
        QCOMPARE(_state->lifecycle(), AgentLifecycle::needsPrinterSetup);

        test::await(_state->replaceBindings({bindingTo(*_printer)}));
        QVERIFY(_runtime->isLoopRunning());
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/jobs/next") >= 1, kWait);
        // Starting the loop registers the bound areas with the backend.
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/register_areas") >= 1, kWait);
    }

    void printsAQueuedJobEndToEndAndShowsItInTheState() {
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        const QString uuid = enqueueReceipt(*_backend);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(uuid), QStringLiteral("printed"), kWait);
        QVERIFY(_printer->allBytes().contains("Kopi Senja"));
        QTRY_COMPARE_WITH_TIMEOUT(_state->recentPrintedJobs().size(), 1, kWait);
        QCOMPARE(_state->recentPrintedJobs().first().uuid, uuid);
        QTRY_COMPARE_WITH_TIMEOUT(_state->lifecycle(), AgentLifecycle::idle, kWait);
        QVERIFY(_state->lastPollAt().has_value());
    }

    void changedServerUrlRestartsEverythingOnTheNewClient() {
        SimulatedVenueBackend other;
        QVERIFY(other.start());
        // Each simulator signs with its own authority; the client trusts both.
        const QSslCertificate otherCa = other.certificateAuthority().caCertificate();
        // With the local intake listening, stopping it changes the state in the middle of the
        // restart.
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(),
                  [&](auto& parts) {
                      parts.apiOptions.extraCaCertificates.append(otherCa);
                      parts.localIntakeEnabled = true;
                      parts.localIngestPort = 0;
                  });
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/jobs/next") >= 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(_state->localIngestPort().has_value(), kWait);
        QPointer<ApiClient> oldClient = _runtime->apiClient();

        test::await(_state->saveConfig(test::configFor(other, {bindingTo(*_printer)})));
        QVERIFY(_runtime->apiClient() != nullptr);
        QCOMPARE(_runtime->apiClient()->baseUrl(), other.baseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(oldClient.isNull(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(other, "/api/agent/heartbeat") >= 1, kWait);
        const QString uuid = enqueueReceipt(other);
        QTRY_COMPARE_WITH_TIMEOUT(other.job(uuid) ? other.job(uuid)->status : QString(),
                                  QStringLiteral("printed"), kWait);
    }

    void aStoredAddressEndingInASlashKeepsItsClient() {
        AgentConfig::Fields fields =
            test::pairedFields(_backend->baseUrl() + QStringLiteral("/"), {bindingTo(*_printer)});
        fields.agentId = _backend->agentId();
        fields.agentSecret = _backend->agentSecret();
        // The local intake changes the state as it starts and stops: a client that never matched
        // the address would be torn down and rebuilt without end.
        startWith(AgentConfig(std::move(fields)), SystemClock::shared(), [](auto& parts) {
            parts.localIntakeEnabled = true;
            parts.localIngestPort = 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(_state->localIngestPort().has_value(), kWait);
        QPointer<ApiClient> client = _runtime->apiClient();
        QVERIFY(client);
        const QString uuid = enqueueReceipt(*_backend);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(uuid), QStringLiteral("printed"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(_state->recentPrintedJobs().size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat"), 1, kWait);
        QCOMPARE(_runtime->apiClient(), client.data());
        QVERIFY(_state->localIngestPort().has_value());
    }

    void aNewSecretUnderTheSameIdGetsANewClient() {
        // Without a binding no claim goes out, so the refused old secret only fails heartbeats.
        startWith(test::configFor(*_backend, {}, QStringLiteral("old-secret")));
        QPointer<ApiClient> oldClient = _runtime->apiClient();
        QVERIFY(oldClient);
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat") >= 1, kWait);

        test::await(_state->saveConfig(test::configFor(*_backend, {bindingTo(*_printer)})));
        QVERIFY(_runtime->apiClient() != nullptr);
        QVERIFY(_runtime->apiClient()->hasSecret(_backend->agentSecret()));
        QTRY_VERIFY_WITH_TIMEOUT(oldClient.isNull(), kWait);
        const QString uuid = enqueueReceipt(*_backend);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(uuid), QStringLiteral("printed"), kWait);
        QVERIFY(_state->isPaired());
    }

    void revokedCredentialsClearThePairingAndStopEverything() {
        test::await(_files->storage->save(test::configFor(*_backend, {bindingTo(*_printer)})));
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/jobs/next") >= 1, kWait);
        _backend->setCredentialsRevoked(true);

        QTRY_VERIFY_WITH_TIMEOUT(!_state->config().has_value(), kWait);
        QCOMPARE(_state->lifecycle(), AgentLifecycle::unpaired);
        QCOMPARE(_state->startScreen(), StartScreen::posEntry);
        QVERIFY(_runtime->apiClient() == nullptr);
        QVERIFY(!_runtime->isLoopRunning());
        QVERIFY(!_runtime->isHeartbeatRunning());
        QVERIFY(!test::await(_files->storage->load()).has_value());
    }

    void threeNetworkErrorsInARowShowRetryingUntilTheNextIdleTurn() {
        auto clock = std::make_shared<test::ManualClock>(QDateTime::currentDateTimeUtc());
        SimFault fault;
        fault.method = "POST";
        fault.path = "/api/agent/jobs/next";
        fault.status = 503;
        fault.times = 3;
        _backend->addFault(fault);
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), clock);

        // Only the loop's own pause counts: other features keep their own waits on the clock, and
        // moving the clock before the loop has begun its pause would leave it asleep for good.
        const auto loopAsleep = [&] {
            const AgentLoop* loop = _runtime->loop();
            return loop && loop->handle().isAsleep();
        };
        // Lets the loop's next claim go out and waits for its answer.
        const auto nextClaim = [&](qsizetype claimsBefore) {
            QTRY_VERIFY_WITH_TIMEOUT(loopAsleep(), kWait);
            clock->advance(20s);
            QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/jobs/next") > claimsBefore, kWait);
        };
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/jobs/next") == 1, kWait);
        nextClaim(1);
        QTRY_VERIFY_WITH_TIMEOUT(loopAsleep(), kWait);
        QVERIFY(!_state->lastError().has_value());
        nextClaim(2);
        QTRY_COMPARE_WITH_TIMEOUT(_state->lastErrorText(), QStringLiteral("Network error — retrying"), kWait);
        QCOMPARE(_state->lifecycle(), AgentLifecycle::networkError);
        nextClaim(3);
        QTRY_VERIFY_WITH_TIMEOUT(!_state->lastError().has_value(), kWait);
        QCOMPARE(_state->lifecycle(), AgentLifecycle::idle);
    }

    void stopAndDrainWaitsForTheInFlightPrintAndAnswersFalseOnTimeOut() {
        // Eight megabytes read 64 KiB at a time through a small window: the print takes a while.
        _printer = std::make_unique<SimulatedTcpPrinter>();
        _printer->setReceiveBufferBytes(4096);
        _printer->setDefaultBehaviour(SimPrinterBehaviour::slow(64 * 1024, 10ms));
        QVERIFY(_printer->listen());
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        const QByteArray large(8 * 1024 * 1024, 'A');
        const QString first = _backend->enqueueJob(
            SimJson{{"type", "print"},
                    {"service_area_id", 1},
                    {"document", "receipt"},
                    {"payload", {{"raw_escpos_base64", large.toBase64().toStdString()}}}});
        QTRY_VERIFY_WITH_TIMEOUT(_files->idempotency->hasPrintsInFlight(), kWait);
        QVERIFY(_runtime->isBusy());
        QCOMPARE(_runtime->unattendedInstallBlockedReason().value_or(QString()),
                 QStringLiteral("a receipt or a cash payment is still running"));

        QVERIFY(!test::await(_runtime->stopAndDrain(50ms)));
        QVERIFY(!_runtime->isLoopRunning());

        // Cancelled exit: the runtime takes work again, and the next drain waits for the print.
        _runtime->resumeAfterCancelledExit();
        QVERIFY(_runtime->isLoopRunning());
        QVERIFY(test::await(_runtime->stopAndDrain(20s)));
        QVERIFY(!_files->idempotency->hasPrintsInFlight());
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(first), QStringLiteral("printed"), kWait);
        QCOMPARE(_runtime->unattendedInstallBlockedReason().value_or(QString()),
                 QStringLiteral("this device printed less than 5 minutes ago"));
    }

    // The exit waits for a flush already on its way: closing the outbox under it would keep the
    // records the backend already has, to be sent again after the restart.
    void closingForExitWaitsForTheFlushInFlight() {
        for (int i = 0; i < 3; ++i) {
            test::await(_files->outbox->add(OfflinePrintRecord{
                QStringLiteral("k%1").arg(i), QStringLiteral("1"), QDateTime::currentDateTime()}));
        }
        SimFault slow;
        slow.method = "POST";
        slow.path = "/api/agent/jobs/offline-prints";
        slow.delayMs = 1000;
        _backend->addFault(slow);
        startWith(test::configFor(*_backend, {}));
        QCoro::Task<> inFlight = _runtime->flushOfflinePrints();
        QVERIFY(_files->outbox->isFlushing());

        test::await(_runtime->closeForExit());
        test::await(std::move(inFlight));

        QCOMPARE(requestCount(*_backend, "/api/agent/jobs/offline-prints"), 1);
        QVERIFY(OfflinePrintOutbox::open(_files->dir.path())->pending().empty());
    }

    void aTakenPortTurnsLocalPrintsOffWithTheReasonOnScreen() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const int port = other.serverPort();
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(),
                  [port](auto& parts) {
                      parts.localIntakeEnabled = true;
                      parts.localIngestPort = port;
                  });
        QTRY_COMPARE_WITH_TIMEOUT(
            _state->localIngestErrorText(),
            QStringLiteral("Port 9189 on this device is already in use by another program"), kWait);
        QVERIFY(!_state->localIngestPort().has_value());
    }

    void turningLanIntakeOnRestartsTheLocalServerOnEveryInterface() {
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(), [](auto& parts) {
            parts.localIntakeEnabled = true;
            parts.localIngestPort = 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->localIngestServer() != nullptr, kWait);
        QCOMPARE(_runtime->localIngestServer()->address(), LocalIngestAddress::loopback);

        test::await(_state->setLanIngestEnabled(true));
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->localIngestServer() != nullptr &&
                                     _runtime->localIngestServer()->address() ==
                                         LocalIngestAddress::allInterfaces,
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(_state->localIngestPort().has_value(), kWait);
    }

    void aNetworkChangeSendsAHeartbeatWhoseNewerRoutingVersionIsLoaded() {
        auto addresses = std::make_shared<QStringList>(QStringList{QStringLiteral("192.168.1.20")});
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(),
                  [addresses](auto& parts) {
                      parts.networkCheckInterval = 50ms;
                      parts.readNetworkAddresses = [addresses] {
                          return *addresses;
                      };
                  });
        QTRY_VERIFY_WITH_TIMEOUT(_runtime->routing().config().has_value(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat") == 1, kWait);
        QCOMPARE(_runtime->routing().config()->version, 1);

        SimJson routing = _backend->venue()["print_config"];
        routing["version"] = 7;
        _backend->mergeVenue(SimJson{{"print_config", routing}});
        _backend->setHeartbeatAnswer(SimJson{{"print_config_version", 7}});
        *addresses = QStringList{QStringLiteral("10.0.0.20")};

        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat") == 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(_runtime->routing().config()->version, 7, kWait);
        const auto heartbeat = _backend->requestsTo("/api/agent/heartbeat").back();
        const auto sent = nlohmann::ordered_json::parse(heartbeat.body.toStdString());
        QCOMPARE(QString::fromStdString(sent["capabilities"].dump()),
                 QStringLiteral(
                     "{\"targeted_jobs\":true,\"lease_renew\":true,\"claim_token\":true,\"route_cache\":1}"));
        QVERIFY(sent.contains("loop_blocked_for_ms"));
        QCOMPARE(sent["print_config_version_seen"], nlohmann::ordered_json(1));
    }

    void aDrawerOpensOnlyForAReceiptByTheJobsOwnRole_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("kicks");
        QTest::newRow("receipt") << "document"
                                 << "receipt" << true;
        QTest::newRow("table-QR role") << "print_role"
                                       << "table_qr" << false;
        QTest::newRow("table-QR document") << "document"
                                           << "table_qr" << false;
    }

    // With cashier stations off every job routes as a receipt; the drawer must still go by the job.
    void aDrawerOpensOnlyForAReceiptByTheJobsOwnRole() {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(bool, kicks);
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(), [](auto& parts) {
            parts.localIntakeEnabled = true;
            parts.localIngestPort = 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(_state->localIngestPort().has_value(), kWait);
        nlohmann::ordered_json job = {{"idempotency_key", "slip-1"},
                                      {"service_area_id", "1"},
                                      {"open_drawer", true},
                                      {"payload", {{"header", "Kopi Senja"}}}};
        job[member.toStdString()] = value.toStdString();

        QCOMPARE(postLocalPrint(job), 200);
        QVERIFY(_printer->allBytes().contains("Kopi Senja"));
        QCOMPARE(_printer->allBytes().contains(drawerKickBytes(CashDrawerPin::pin2)), kicks);
    }

    // Identifiers the backend keeps as numbers go out as numbers when their text is all digits.
    void bodiesForThePageWriteDigitIdsAsNumbers() {
        SimJson binding = {{"service_area_id", 2}, {"ip", "10.0.0.9"}, {"port", 9100}, {"paper_width", 80}};
        _backend->mergeVenue(SimJson{{"bindings", SimJson::array({binding})}});
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        QTRY_COMPARE_WITH_TIMEOUT(_runtime->venueSnapshot().size(), 1, kWait);
        const PrintRoutingConfig routing = PrintRoutingConfig::fromJson(nlohmann::ordered_json::parse(R"j({
            "version": 3, "enabled": true,
            "printers": [{"id": "12", "label": "Counter", "address": {"ip": "10.0.0.5"}},
                         {"id": "p-bar", "label": "Bar", "address": {"ip": "10.0.0.6"}}],
            "routes": [{"service_area_id": 3, "role": "receipt", "printer_id": "12"},
                       {"service_area_id": "bar", "role": "receipt", "printer_id": "p-bar"}]})j"));
        const DevicePrintRouting device([&] { return std::optional<PrintRoutingConfig>(routing); },
                                        [] { return QList<PrinterBinding>(); },
                                        [] { return QStringLiteral("a1"); },
                                        [](const QString&) { return std::optional<BluetoothLinkStatus>(); });
        const std::map<std::string, nlohmann::ordered_json> bodies = {
            {"health", _runtime->healthInfo()},
            {"agent info", _runtime->agentInfo()},
            {"route", device.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("3"))},
            {"route by name", device.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("bar"))},
        };
        const struct {
            const char* body;
            const char* pointer;
            nlohmann::ordered_json expected;
        } cases[] = {
            {"health", "/venue_id", 7},
            {"health", "/service_areas/0/service_area_id", 1},
            {"health", "/service_areas/1/service_area_id", 2},
            {"agent info", "/venue_id", 7},
            {"route", "/service_area_id", 3},
            {"route", "/printer_id", 12},
            {"route", "/printer/id", 12},
            {"route by name", "/service_area_id", "bar"},
            {"route by name", "/printer_id", "p-bar"},
        };
        for (const auto& c : cases) {
            const nlohmann::ordered_json& body = bodies.at(c.body);
            const nlohmann::ordered_json::json_pointer pointer(c.pointer);
            QVERIFY2(body.contains(pointer), c.pointer);
            QVERIFY2(body.at(pointer) == c.expected,
                     qPrintable(QString::fromUtf8(c.body) + u' ' + QString::fromUtf8(c.pointer) +
                                QStringLiteral(": ") + QString::fromStdString(body.at(pointer).dump())));
        }
    }

    void aClaimAnsweredAfterTheStopStillPrints() {
        const QString uuid = enqueueReceipt(*_backend);
        // The backend claims the job at once and answers late: the stop comes in between.
        SimFault late;
        late.method = "POST";
        late.path = "/api/agent/jobs/next";
        late.delayMs = 1000;
        late.times = 1;
        _backend->addFault(late);
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(uuid), QStringLiteral("claimed"), kWait);
        QVERIFY(_printer->allBytes().isEmpty());

        QVERIFY(test::await(_runtime->stopAndDrain(20s)));
        QVERIFY(!_runtime->isLoopRunning());
        QCOMPARE(jobStatus(uuid), QStringLiteral("printed"));
        QVERIFY(_printer->allBytes().contains("Kopi Senja"));
    }

    void heartbeatsAndRegistrationsCarryTheBuildAndPatch() {
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}), SystemClock::shared(), [](auto& parts) {
            parts.readInstalledPatch = [] {
                return std::optional<int>(3);
            };
        });
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/heartbeat") >= 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(*_backend, "/api/agent/register_areas") >= 1, kWait);
        const auto heartbeat = nlohmann::ordered_json::parse(
            _backend->requestsTo("/api/agent/heartbeat").front().body.toStdString());
        QCOMPARE(heartbeat.value("app_build", 0), kBuildNumber);
        QCOMPARE(heartbeat.value("app_patch", 0), 3);
        const auto registration = nlohmann::ordered_json::parse(
            _backend->requestsTo("/api/agent/register_areas").front().body.toStdString());
        QCOMPARE(registration.value("app_patch", 0), 3);
    }

    void healthInfoListsLocalAreasThenTheVenuesOthers() {
        SimJson binding = {{"service_area_id", 2}, {"ip", "10.0.0.9"},          {"port", 9100},
                           {"paper_width", 80},    {"delivery_mode", "direct"}, {"http_port", 8008}};
        _backend->mergeVenue(SimJson{{"bindings", SimJson::array({binding})}});
        startWith(test::configFor(*_backend, {bindingTo(*_printer)}));
        QTRY_COMPARE_WITH_TIMEOUT(_runtime->venueSnapshot().size(), 1, kWait);
        const nlohmann::ordered_json health = _runtime->healthInfo();
        QCOMPARE(QString::fromStdString(health.dump()),
                 QStringLiteral(
                     R"({"venue_id":7,"venue_name":"Demo Cafe","agent_id":"agent-sim-1",)"
                     R"("service_areas":[{"service_area_id":1,"name":"Cashier","transport":"escposTcp",)"
                     R"("source":"local"},{"service_area_id":2,"transport":"eposPrintHttp",)"
                     R"("source":"venue"}]})"));
    }

    void backendJobsPrintOnABluetoothPrinterAndOneCutOffMidJobIsUncertainAndNotPrintedAgain() {
        fakes::SimulatedSerialPrinter printer;
        QVERIFY(printer.start());
        QTRY_VERIFY_WITH_TIMEOUT(printer.isPresent(), kWait);
        const QString address = QStringLiteral("00:11:22:AA:BB:01");
        qputenv(kDevelopmentBluetoothSerialVariable, (address + u'=' + printer.devicePath()).toUtf8());
        PrinterConfig::Fields fields;
        fields.connectionType = PrinterConnectionType::bluetooth;
        fields.btAddress = address;
        BluetoothSerialTimings timings;
        timings.chunkBytes = 16;
        timings.chunkPause = 0ms;
        startWith(test::configFor(*_backend, {test::bindingTo(PrinterConfig(fields))}), SystemClock::shared(),
                  [&](AgentRuntime::Parts& parts) {
                      PrinterClient::Parts client;
                      client.bluetoothWaiters = std::make_shared<BluetoothPrintWaiters>();
                      client.bluetooth = SerialBluetoothPrinterService::create(
                          {.waiters = client.bluetoothWaiters, .timings = timings});
                      parts.printerClient = PrinterClient(client);
                  });
        const QString first = enqueueReceipt(*_backend);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(first), QStringLiteral("printed"), kWait);
        QCOMPARE(printer.printed().count("Kopi Senja"), 1);

        // The printer goes away after taking part of the next ticket.
        printer.setBehaviour(fakes::SimSerialBehaviour::vanishAfter(printer.received().size() + 40));
        const QString second = enqueueReceipt(*_backend);
        QTRY_VERIFY_WITH_TIMEOUT(_backend->job(second)->uncertain, kWait);
        QCOMPARE(jobStatus(second), QStringLiteral("failed"));
        const qsizetype before = printer.received().size();
        const nlohmann::ordered_json link = _runtime->healthInfo()["service_areas"][0]["bluetooth_link"];
        QCOMPARE(link["state"].get<std::string>(), std::string("unreachable"));
        QVERIFY(link.contains("since") && link.contains("last_ok_at"));

        // Back again, it prints the next ticket and nothing of the uncertain one.
        QVERIFY(printer.reappear());
        QTRY_VERIFY_WITH_TIMEOUT(printer.isPresent(), kWait);
        const QString third = enqueueReceipt(*_backend);
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(third), QStringLiteral("printed"), kWait);
        QCOMPARE(printer.received().mid(before).count("Kopi Senja"), 1);
        QCOMPARE(jobStatus(second), QStringLiteral("failed"));
        QCOMPARE(_runtime->healthInfo()["service_areas"][0]["bluetooth_link"]["state"].get<std::string>(),
                 std::string("ready"));
        qunsetenv(kDevelopmentBluetoothSerialVariable);
    }

    void aBluetoothPrinterThatDoesNotAnswerItsWarmUpIsALinkFailureAndCoolsDown() {
        fakes::SimulatedSerialPrinter printer;
        printer.setStatus(fakes::SimPrinterStatus::silent);
        QVERIFY(printer.start());
        QTRY_VERIFY_WITH_TIMEOUT(printer.isPresent(), kWait);
        const QString address = QStringLiteral("00:11:22:AA:BB:01");
        qputenv(kDevelopmentBluetoothSerialVariable, (address + u'=' + printer.devicePath()).toUtf8());
        PrinterConfig::Fields fields;
        fields.connectionType = PrinterConnectionType::bluetooth;
        fields.btAddress = address;
        BluetoothSerialTimings timings;
        timings.statusWaitAtOpen = 300ms;

        // Taking work starts a warm-up of the bound Bluetooth printers.
        startWith(test::configFor(*_backend, {test::bindingTo(PrinterConfig(fields))}), SystemClock::shared(),
                  [&](AgentRuntime::Parts& parts) {
                      PrinterClient::Parts client;
                      client.bluetoothWaiters = std::make_shared<BluetoothPrintWaiters>();
                      client.bluetooth = SerialBluetoothPrinterService::create(
                          {.waiters = client.bluetoothWaiters, .timings = timings});
                      parts.printerClient = PrinterClient(client);
                  });
        const auto linkFailures = [&] {
            SimJson failures = SimJson::array();
            const SimJson received = _backend->receivedJson();
            for (const SimJson& event : received["events"]) {
                if (event.value("type", "") == "bluetooth_link_failed") {
                    failures.push_back(event);
                }
            }
            return failures;
        };
        QTRY_COMPARE_WITH_TIMEOUT(linkFailures().size(), 1u, kWait);
        QCOMPARE(linkFailures()[0]["meta"]["path"].get<std::string>(), std::string("warm_up"));
        QCOMPARE(printer.statusRequestOffsets().size(), 1);

        // Within its back-off the printer is not asked again, however often the POS asks.
        test::await(_runtime->warmPrinterLinks(PrinterWarmUpTrigger::posRequest));
        QCOMPARE(printer.statusRequestOffsets().size(), 1);
        qunsetenv(kDevelopmentBluetoothSerialVariable);
    }

    // A heartbeat that carries an auto plan: the build is downloaded, the runtime stops through
    // its exit guard and closes once the helper is ready.
    void anAutoUpdatePlanIsInstalledThroughTheExitGuard() {
        QTemporaryDir dir;
        const SimJson release = _backend->publishRelease(QStringLiteral("linux"), QStringLiteral("9.9.9"),
                                                         kBuildNumber + 1, QByteArray("a stand-in bundle"));
        _backend->setHeartbeatAnswer(SimJson{{"app_update", {{"release", release}, {"mode", "auto"}}}});
        QList<int> exits;
        startWith(test::configFor(*_backend), SystemClock::shared(), [&](AgentRuntime::Parts& parts) {
            AppInstallerParts installer;
            installer.platform = AgentPlatform::linuxDesktop;
            installer.appRoot = dir.path();
            installer.downloadDirectory = dir.filePath(QStringLiteral("updates"));
            installer.apiOptions.extraCaCertificates = parts.apiOptions.extraCaCertificates;
            installer.startDetached = [](const QString&, const QStringList& arguments) {
                QFile marker(QFileInfo(arguments.last()).dir().filePath(QStringLiteral("helper-ready.txt")));
                return marker.open(QIODevice::WriteOnly);
            };
            installer.exitProcess = [&exits](int code) {
                exits.append(code);
            };
            parts.appInstaller = std::make_shared<AppInstallerService>(installer);
        });
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, kWait);
        QVERIFY(!_runtime->isHeartbeatRunning());
        // Sent before the agent closed for the install, so support sees it start.
        const SimJson received = _backend->receivedJson();
        QVERIFY(std::any_of(received["events"].begin(), received["events"].end(),
                            [](const SimJson& event) { return event["type"] == "app_update_started"; }));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("updates/install-update.sh"))));
        // Fetched once, from a host that may be anyone's: without the agent's credentials.
        int downloads = 0;
        for (const auto& request : _backend->requestLog()) {
            if (request.target.startsWith("/download/files/")) {
                ++downloads;
                QVERIFY(!request.header("Authorization"));
            }
        }
        QCOMPARE(downloads, 1);
    }
};

QTEST_GUILESS_MAIN(TestAgentRuntime)
#include "tst_agent_runtime.moc"
