#include "data/api/api_client.h"
#include "data/api/job_monitor_service.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/transport_errors.h"
#include "simulated_venue_backend.h"
#include "support/test_env.h"

#include <QtNetwork/QTcpServer>
#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

Q_DECLARE_METATYPE(LeaseRenewal)

namespace {

void scriptAnswer(SimulatedVenueBackend& backend, const QByteArray& path, int status,
                  const QByteArray& body) {
    SimFault fault;
    fault.path = path;
    fault.status = status;
    fault.body = body;
    fault.times = 1;
    backend.addFault(fault);
}

QString kindOf(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("none");
    }
    try {
        std::rethrow_exception(error);
    } catch (const AuthRevokedException&) {
        return QStringLiteral("auth");
    } catch (const NetworkException& e) {
        return QStringLiteral("network:") + e.message();
    } catch (const TimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const ConnectionError&) {
        return QStringLiteral("connection");
    } catch (const TlsError&) {
        return QStringLiteral("tls");
    } catch (const HttpClientError&) {
        return QStringLiteral("http");
    } catch (const MalformedDataError&) {
        return QStringLiteral("malformed");
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("malformed");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Runs one operation with a typical argument and sums its result up as text, or the error's kind
// and message: one table then covers every operation's answers.
QString runOperation(ApiClient& api, const QString& op) {
    using Json = nlohmann::ordered_json;
    const Json floatStart = Json{{"pin", "1234"}, {"uuid", "5d0c"}, {"type", "opening"}};
    const Json floatFinish = Json{{"pin", "1234"}, {"status", "completed"}, {"verified", false}};
    try {
        if (op == QLatin1String("reportOfflinePrints")) {
            test::await(api.reportOfflinePrints(
                Json::array({Json{{"idempotency_key", "k1"}, {"service_area_id", 1}}})));
            return QStringLiteral("done");
        }
        if (op == QLatin1String("getRecentJobs")) {
            return QStringLiteral("jobs:%1").arg(test::await(api.getRecentJobs()).size());
        }
        if (op == QLatin1String("heartbeat")) {
            const Json answer = test::await(api.heartbeat(Json{{"app_build", 12}}));
            return QStringLiteral("answer:") + QString::fromStdString(answer.dump());
        }
        if (op == QLatin1String("postEvent")) {
            test::await(
                api.postEvent(Json{{"type", "job_failed"}, {"occurred_at", "2026-01-01T00:00:00.000Z"}}));
            return QStringLiteral("done");
        }
        if (op == QLatin1String("postDiagnosticLines")) {
            DiagnosticLineDto line;
            line.at = QDateTime::currentDateTimeUtc();
            line.text = QStringLiteral("Agent started");
            return test::await(api.postDiagnosticLines({line})) ? QStringLiteral("true")
                                                                : QStringLiteral("false");
        }
        if (op == QLatin1String("uploadLogRequest")) {
            const bool uploaded =
                test::await(api.uploadLogRequest(QStringLiteral("lr-1"), QByteArray("\x1f\x8b\x08\x00", 4)));
            return uploaded ? QStringLiteral("true") : QStringLiteral("false");
        }
        if (op == QLatin1String("getVenuePrinters")) {
            const VenuePrintersResponseDto answer = test::await(api.getVenuePrinters());
            return QStringLiteral("bindings:%1 devices:%2 display:%3")
                .arg(answer.bindings.size())
                .arg(answer.devicePrinters.size())
                .arg(answer.secondaryDisplay ? answer.secondaryDisplay->mode : QStringLiteral("none"));
        }
        if (op == QLatin1String("putVenuePrinters")) {
            VenuePrinterBindingDto binding;
            binding.serviceAreaId = QStringLiteral("1");
            binding.ip = QStringLiteral("192.168.1.50");
            return QStringLiteral("bindings:%1").arg(test::await(api.putVenuePrinters({binding})).size());
        }
        if (op == QLatin1String("registerAreas")) {
            RegisterAreasRequestDto request;
            request.serviceAreaIds = {QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("bar")};
            const RegisterAreasResponseDto answer = test::await(api.registerAreas(request));
            return QStringLiteral("registered:%1 stale:%2")
                .arg(answer.registered.size())
                .arg(answer.staleServiceAreaIds.join(QLatin1Char(',')));
        }
        if (op == QLatin1String("getServiceAreas")) {
            const ServiceAreasResponseDto answer = test::await(api.getServiceAreasResponse());
            return QStringLiteral("areas:%1 pin:%2 stations:%3")
                .arg(answer.serviceAreas.size())
                .arg(answer.posPinLength.value_or(-1))
                .arg(answer.cashierPrintStationsEnabled);
        }
        if (op == QLatin1String("getVenuePinLength")) {
            return QString::number(test::await(api.getVenuePinLength()).value_or(-1));
        }
        if (op == QLatin1String("getPrintConfig")) {
            return QStringLiteral("config:") +
                   QString::fromStdString(
                       test::await(api.getPrintConfig()).value("version", Json("none")).dump());
        }
        if (op == QLatin1String("savePrintOverrides")) {
            OverrideChoice choice{QStringLiteral("1"), QStringLiteral("receipt"), QStringLiteral("5")};
            const Json config = test::await(api.savePrintOverrides(QStringLiteral("1234"), {choice}));
            return QStringLiteral("config:") +
                   QString::fromStdString(config.value("version", Json("none")).dump());
        }
        if (op == QLatin1String("getBrand")) {
            return QStringLiteral("brand:") +
                   QString::fromStdString(test::await(api.getBrand()).value("name", ""));
        }
        if (op == QLatin1String("revoke")) {
            test::await(api.revoke());
            return QStringLiteral("done");
        }
        if (op == QLatin1String("getVenueSettings")) {
            return QStringLiteral("settings:") +
                   QString::fromStdString(
                       test::await(api.getVenueSettings(QStringLiteral("demo-cafe"))).value("name", ""));
        }
        if (op == QLatin1String("getVenuePinLengthForVenue")) {
            return QString::number(
                test::await(api.getVenuePinLengthForVenue(QStringLiteral("demo-cafe"))).value_or(-1));
        }
        if (op == QLatin1String("checkStaffPinForVenue")) {
            return QStringLiteral("name:") + test::await(api.checkStaffPinForVenue(
                                                 QStringLiteral("demo-cafe"), QStringLiteral("1234")));
        }
        if (op == QLatin1String("getSelfOrderKioskEnabled")) {
            return QStringLiteral("kiosk:%1")
                .arg(test::await(api.getSelfOrderKioskEnabled(QStringLiteral("demo-cafe"))));
        }
        const Json summaryRequest = Json{{"pin", "1234"}, {"from", "2026-01-01"}, {"to", "2026-01-31"}};
        if (op == QLatin1String("getSalesSummary")) {
            return QStringLiteral("orders:") +
                   QString::fromStdString(
                       test::await(api.getSalesSummary(summaryRequest))["totals"]["orders"].dump());
        }
        if (op == QLatin1String("getSalesSummaryForVenue")) {
            const Json summary =
                test::await(api.getSalesSummaryForVenue(QStringLiteral("demo-cafe"), summaryRequest));
            return QStringLiteral("orders:") + QString::fromStdString(summary["totals"]["orders"].dump());
        }
        if (op == QLatin1String("startCashMachineFloat")) {
            return QStringLiteral("float:") +
                   QString::fromStdString(
                       test::await(api.startCashMachineFloat(floatStart)).value("uuid", ""));
        }
        if (op == QLatin1String("startCashMachineFloatForVenue")) {
            const Json started =
                test::await(api.startCashMachineFloatForVenue(QStringLiteral("demo-cafe"), floatStart));
            return QStringLiteral("float:") + QString::fromStdString(started.value("uuid", ""));
        }
        if (op == QLatin1String("finishCashMachineFloat")) {
            const Json started = test::await(api.startCashMachineFloat(floatStart));
            const Json finished = test::await(api.finishCashMachineFloat(
                QString::fromStdString(started["uuid"].get<std::string>()), floatFinish));
            return QStringLiteral("finished:") + QString::fromStdString(finished.value("status", ""));
        }
        if (op == QLatin1String("finishCashMachineFloatForVenue")) {
            const QString venue = QStringLiteral("demo-cafe");
            const Json started = test::await(api.startCashMachineFloatForVenue(venue, floatStart));
            const Json finished = test::await(api.finishCashMachineFloatForVenue(
                venue, QString::fromStdString(started["uuid"].get<std::string>()), floatFinish));
            return QStringLiteral("finished:") + QString::fromStdString(finished.value("status", ""));
        }
        return QStringLiteral("no such operation");
    } catch (const PinRejectedException& e) {
        return QStringLiteral("pin:") + e.message();
    } catch (const EventRejectedException& e) {
        return QStringLiteral("event:") + e.message();
    } catch (const UnsupportedByServerException& e) {
        return QStringLiteral("unsupported:") + e.message();
    } catch (...) {
        return kindOf(std::current_exception());
    }
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimulatedVenueBackend> _backend;

    std::unique_ptr<ApiClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return clientAs(_backend->agentId(), _backend->agentSecret(), timeout);
    }

    std::unique_ptr<ApiClient> clientAs(const QString& agentId, const QString& secret,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        ApiClientOptions options;
        options.timeout = timeout;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        return std::make_unique<ApiClient>(_backend->baseUrl(), agentId, secret, options);
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _backend = std::make_unique<SimulatedVenueBackend>();
        QVERIFY(_backend->start());
    }

    void cleanup() { _backend.reset(); }

    void claimThenCompleteRoundTrip() {
        const QString uuid = _backend->enqueueJob(SimJson::parse(R"({"type": "cashier", "service_area_id": 12,
            "document": "receipt", "payload": {"display_label": "Table 4", "lines": [1, 2]}})"));
        auto api = client();

        const std::optional<PrintJob> job = test::await(api->claimNextJob());
        QVERIFY(job.has_value());
        QCOMPARE(job->uuid, uuid);
        QCOMPARE(job->kind, PrintJobKind::cashier);
        QCOMPARE(job->serviceAreaId, QStringLiteral("12"));
        QCOMPARE(job->displayLabel, QStringLiteral("Table 4"));
        QVERIFY(job->claimToken.has_value());
        QCOMPARE(job->leaseSeconds, 30);
        QCOMPARE(job->payload.dump(), std::string(R"({"display_label":"Table 4","lines":[1,2]})"));

        QCOMPARE(test::await(api->completeClaimedJob(job->uuid, *job->claimToken)), false);
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        QCOMPARE(test::await(api->claimNextJob()), std::nullopt);

        const auto log = _backend->requestLog();
        QCOMPARE(log.size(), size_t(3));
        for (const auto& request : log) {
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("X-Agent-Id"), _backend->agentId().toUtf8());
            QCOMPARE(request.header("Authorization"), "Bearer " + _backend->agentSecret().toUtf8());
        }
        QCOMPARE(log[0].target, QByteArray("/api/agent/jobs/next"));
        QVERIFY(log[0].body.isEmpty());
        QCOMPARE(log[1].target, "/api/agent/jobs/" + uuid.toUtf8() + "/complete");
        QCOMPARE(SimJson::parse(log[1].body.toStdString()),
                 SimJson({{"claim_token", job->claimToken->toStdString()}}));
    }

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
        test::errorOf(api->claimNextJob());
        const auto request = _backend->requestLog().at(0);
        QCOMPARE(request.header("X-Agent-Id").has_value(), !agentId.isEmpty());
        QCOMPARE(request.header("Authorization").has_value(), !secret.isEmpty());
        if (!secret.isEmpty()) {
            QCOMPARE(*request.header("Authorization"), "Bearer " + secret.toUtf8());
        }
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    }

    void pathParametersArePercentEncoded() {
        const QString uuid = _backend->enqueueJob(SimJson{{"uuid", "a/b c?d#é"}});
        auto api = client();
        test::await(api->completeJob(uuid));
        QCOMPARE(_backend->requestLog().at(0).target,
                 QByteArray("/api/agent/jobs/a%2Fb%20c%3Fd%23%C3%A9/complete"));
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
    }

    void claimAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("204 no job") << 204 << QByteArray() << "none";
        QTest::newRow("200 job") << 200 << QByteArray(R"({"uuid":"j1"})") << "job";
        QTest::newRow("500") << 500 << QByteArray("{}") << "network:claimNextJob failed: 500";
        QTest::newRow("429") << 429 << QByteArray() << "network:claimNextJob failed: 429";
        QTest::newRow("401") << 401 << QByteArray() << "auth";
        QTest::newRow("403") << 403 << QByteArray() << "auth";
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << "malformed";
        QTest::newRow("200 without uuid") << 200 << QByteArray(R"({"type":"print"})") << "malformed";
        QTest::newRow("200 uuid not text") << 200 << QByteArray(R"({"uuid":5})") << "malformed";
    }

    void claimAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        scriptAnswer(*_backend, "/api/agent/jobs/next", status, body);
        auto api = client();
        std::optional<PrintJob> job;
        std::exception_ptr error;
        try {
            job = test::await(api->claimNextJob());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            QCOMPARE(kindOf(error), outcome);
        } else {
            QCOMPARE(job.has_value() ? QStringLiteral("job") : QStringLiteral("none"), outcome);
        }
    }

    void completeAndFailAnswers_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("complete claimed 200 superseded")
            << "completeClaimed" << 200 << QByteArray(R"({"superseded":true})") << "true";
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
        scriptAnswer(*_backend, "/api/agent/jobs/*", status, body);
        auto api = client();
        QString result;
        try {
            if (operation == QLatin1String("completeClaimed")) {
                result = test::await(api->completeClaimedJob(QStringLiteral("j1"), QStringLiteral("t1")))
                             ? "true"
                             : "false";
            } else if (operation == QLatin1String("failClaimed")) {
                JobFailRequestDto failure;
                failure.errorMessage = QStringLiteral("paper out");
                result = test::await(api->failClaimedJob(QStringLiteral("j1"), failure)) ? "true" : "false";
            } else if (operation == QLatin1String("complete")) {
                test::await(api->completeJob(QStringLiteral("j1")));
                result = QStringLiteral("done");
            } else {
                test::await(api->failJob(QStringLiteral("j1"), QStringLiteral("paper out")));
                result = QStringLiteral("done");
            }
        } catch (...) {
            result = kindOf(std::current_exception());
        }
        QCOMPARE(result, outcome);
    }

    void failBodies() {
        auto api = client();
        JobFailRequestDto doubtful;
        doubtful.errorMessage = QStringLiteral("deadline passed");
        doubtful.claimToken = QStringLiteral("t-1");
        doubtful.failureCode = QStringLiteral("printer_error");
        doubtful.uncertain = true;
        doubtful.printerId = QStringLiteral("42");
        JobFailRequestDto plain;
        plain.errorMessage = QStringLiteral("x");
        plain.printerId = QStringLiteral("usb:Kitchen");
        scriptAnswer(*_backend, "/api/agent/jobs/*", 200, {});
        scriptAnswer(*_backend, "/api/agent/jobs/*", 200, {});
        test::await(api->failClaimedJob(QStringLiteral("j1"), doubtful));
        test::await(api->failClaimedJob(QStringLiteral("j1"), plain));
        const auto log = _backend->requestLog();
        QCOMPARE(log.at(0).body,
                 QByteArray(R"({"error_message":"deadline passed","claim_token":"t-1",)"
                            R"("failure_code":"printer_error","uncertain":true,"printer_id":42})"));
        QCOMPARE(log.at(1).body, QByteArray(R"({"error_message":"x","printer_id":"usb:Kitchen"})"));
    }

    void renewAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("leaseSeconds"); // -1: none
        QTest::addColumn<LeaseRenewal>("renewal");
        QTest::newRow("ok with lease_until 45 s after server_time")
            << 200
            << QByteArray(
                   R"({"status":"ok","lease_until":"2026-01-01T10:00:45Z","server_time":"2026-01-01T10:00:00Z"})")
            << 45 << LeaseRenewal::renewed;
        QTest::newRow("renewed with lease_seconds")
            << 200 << QByteArray(R"({"result":"renewed","lease_seconds":30.9})") << 30
            << LeaseRenewal::renewed;
        QTest::newRow("result wins over status")
            << 200 << QByteArray(R"({"result":"superseded","status":"ok"})") << -1
            << LeaseRenewal::superseded;
        QTest::newRow("lease_expired")
            << 409 << QByteArray(R"({"result":"lease_expired"})") << -1 << LeaseRenewal::superseded;
        QTest::newRow("already printed")
            << 200 << QByteArray(R"({"result":"already_printed"})") << -1 << LeaseRenewal::alreadyPrinted;
        QTest::newRow("200 neither result nor status")
            << 200 << QByteArray(R"({"lease_seconds":30})") << -1 << LeaseRenewal::unknown;
        QTest::newRow("404 no such route, any case")
            << 404 << QByteArray(R"({"message":"The ROUTE api/agent/jobs/x/renew Could Not Be Found."})")
            << -1 << LeaseRenewal::unsupported;
        QTest::newRow("404 about the job")
            << 404 << QByteArray(R"({"message":"Job not found."})") << -1 << LeaseRenewal::superseded;
        QTest::newRow("404 no body") << 404 << QByteArray() << -1 << LeaseRenewal::superseded;
        QTest::newRow("405") << 405 << QByteArray() << -1 << LeaseRenewal::unsupported;
        QTest::newRow("409") << 409 << QByteArray("{}") << -1 << LeaseRenewal::superseded;
        QTest::newRow("410") << 410 << QByteArray() << -1 << LeaseRenewal::superseded;
        QTest::newRow("500") << 500 << QByteArray("oops") << -1 << LeaseRenewal::unknown;
    }

    void renewAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, leaseSeconds);
        QFETCH(LeaseRenewal, renewal);
        scriptAnswer(*_backend, "/api/agent/jobs/*", status, body);
        auto api = client();
        const LeaseRenewalResult result =
            test::await(api->renewJob(QStringLiteral("j1"), QStringLiteral("t1")));
        QCOMPARE(result.renewal, renewal);
        QCOMPARE(result.leaseSeconds, leaseSeconds < 0 ? std::nullopt : std::optional<int>(leaseSeconds));
    }

    void renewWithoutAnswerIsUnknownButRevokedThrows() {
        auto api = client(std::chrono::milliseconds(1000));
        SimFault reset;
        reset.path = "/api/agent/jobs/*";
        reset.action = SimFault::Action::reset;
        _backend->addFault(reset);
        QCOMPARE(test::await(api->renewJob(QStringLiteral("j1"), QStringLiteral("t"))).renewal,
                 LeaseRenewal::unknown);
        _backend->clearFaults();

        SimFault late;
        late.path = "/api/agent/jobs/*";
        late.delayMs = 1500;
        late.times = 1;
        _backend->addFault(late);
        QCOMPARE(test::await(api->renewJob(QStringLiteral("j1"), QStringLiteral("t"))).renewal,
                 LeaseRenewal::unknown);

        scriptAnswer(*_backend, "/api/agent/jobs/*", 401, {});
        QCOMPARE(kindOf(test::errorOf(api->renewJob(QStringLiteral("j1"), QStringLiteral("t")))),
                 QStringLiteral("auth"));
    }

    // The backend's own lease rules, end to end: a lapsed claim goes to the next claimer with a new
    // token, and the first claimer's reports are then refused without changing anything.
    void lapsedLeaseGoesToTheNextClaimer() {
        const QString uuid = _backend->enqueueJob(SimJson::object());
        auto api = client();
        const auto first = test::await(api->claimNextJob());
        QVERIFY(first && first->claimToken);
        QCOMPARE(test::await(api->claimNextJob()), std::nullopt);

        const auto renewed = test::await(api->renewJob(uuid, *first->claimToken));
        QCOMPARE(renewed.renewal, LeaseRenewal::renewed);
        QCOMPARE(renewed.leaseSeconds, 30);

        _backend->advanceClock(31);
        const auto second = test::await(api->claimNextJob());
        QVERIFY(second && second->claimToken);
        QCOMPARE(second->uuid, uuid);
        QVERIFY(*second->claimToken != *first->claimToken);

        QCOMPARE(test::await(api->renewJob(uuid, *first->claimToken)).renewal, LeaseRenewal::superseded);
        JobFailRequestDto failure;
        failure.errorMessage = QStringLiteral("late");
        failure.claimToken = first->claimToken;
        QCOMPARE(test::await(api->failClaimedJob(uuid, failure)), false);
        QCOMPARE(test::await(api->completeClaimedJob(uuid, *first->claimToken)), true);
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("claimed"));

        QCOMPARE(test::await(api->completeClaimedJob(uuid, *second->claimToken)), false);
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        QCOMPARE(test::await(api->renewJob(uuid, *second->claimToken)).renewal, LeaseRenewal::alreadyPrinted);
    }

    void claimWaitsTwiceTheOrdinaryLimit() {
        _backend->enqueueJob(SimJson::object());
        auto api = client(std::chrono::milliseconds(1000));
        QCOMPARE(api->longTimeout(), std::chrono::milliseconds(2000));
        SimFault late;
        late.path = "/api/agent/jobs/*";
        late.delayMs = 1200; // between the ordinary and the long limit
        _backend->addFault(late);
        QVERIFY(test::await(api->claimNextJob()).has_value());
        const std::exception_ptr error = test::errorOf(api->completeJob(QStringLiteral("job-1")));
        QCOMPARE(kindOf(error), QStringLiteral("timeout"));
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("The server did not answer in time. Check Wi-Fi and try again."));
    }

    void defaultLimits() {
        ApiClient api(QStringLiteral("https://example.invalid"), QString(), QString());
        QCOMPARE(api.timeout(), std::chrono::milliseconds(10000));
        QCOMPARE(api.longTimeout(), std::chrono::milliseconds(20000));
    }

    void transportFailuresReadAsSentences() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(5);
        ApiClient refused(QStringLiteral("https://127.0.0.1:%1").arg(closedPort), QStringLiteral("a"),
                          QStringLiteral("s"), options);
        std::exception_ptr error = test::errorOf(refused.completeJob(QStringLiteral("j")));
        QCOMPARE(kindOf(error), QStringLiteral("connection"));
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral(
                     "No connection to the server. Make sure Wi-Fi is on and the Server URL is correct."));

        // Without the test authority the simulator's certificate is not trusted.
        ApiClient untrusting(_backend->baseUrl(), QStringLiteral("a"), QStringLiteral("s"), options);
        error = test::errorOf(untrusting.completeJob(QStringLiteral("j")));
        QCOMPARE(kindOf(error), QStringLiteral("tls"));
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("Secure connection problem (HTTPS). Make sure the Server URL is correct."));
        QVERIFY(_backend->requestLog().empty());

        auto api = client();
        SimFault reset;
        reset.path = "/api/agent/jobs/next";
        reset.action = SimFault::Action::reset;
        _backend->addFault(reset);
        QCOMPARE(kindOf(test::errorOf(api->claimNextJob())), QStringLiteral("connection"));
        _backend->clearFaults();

        scriptAnswer(*_backend, "/api/agent/jobs/next", 200, "not json");
        error = test::errorOf(api->claimNextJob());
        QCOMPARE(friendlyErrorMessage(error),
                 QStringLiteral("The server returned data this app could not read. Try again."));
    }

    // The backend did the work but the answer never came: the client cannot tell, and says so.
    void droppedAnswerAfterTheWorkWasDone() {
        const QString uuid = _backend->enqueueJob(SimJson::object());
        auto api = client();
        const auto job = test::await(api->claimNextJob());
        SimFault drop;
        drop.path = "/api/agent/jobs/*";
        drop.action = SimFault::Action::dropAnswer;
        drop.times = 1;
        _backend->addFault(drop);
        QCOMPARE(kindOf(test::errorOf(api->completeClaimedJob(uuid, *job->claimToken))),
                 QStringLiteral("connection"));
        QCOMPARE(_backend->job(uuid)->status, QStringLiteral("printed"));
        // Completing again under the same claim is harmless.
        QCOMPARE(test::await(api->completeClaimedJob(uuid, *job->claimToken)), false);
    }

    void closeEndsCallsInFlight() {
        auto api = client();
        SimFault late;
        late.path = "/api/agent/jobs/next";
        late.delayMs = 3000;
        _backend->addFault(late);
        auto call = api->claimNextJob();
        QTimer::singleShot(0, api.get(), [&api] { api->close(); });
        QCOMPARE(kindOf(test::errorOf(std::move(call))), QStringLiteral("http"));
        QCOMPARE(kindOf(test::errorOf(api->completeJob(QStringLiteral("j")))), QStringLiteral("http"));
    }

    void operations_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status"); // 0: the simulator does the work
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        auto row = [](const char* name, const char* op, int status, const char* body, const char* outcome) {
            QTest::newRow(name) << QString::fromLatin1(op) << status << QByteArray(body)
                                << QString::fromUtf8(outcome);
        };
        row("reportOfflinePrints", "reportOfflinePrints", 0, "", "done");
        row("reportOfflinePrints 500", "reportOfflinePrints", 500, "",
            "network:reportOfflinePrints failed: 500");
        row("getRecentJobs", "getRecentJobs", 0, "", "jobs:0");
        row("getRecentJobs 403", "getRecentJobs", 403, "", "auth");
        row("getRecentJobs odd uuid", "getRecentJobs", 200, R"({"jobs":[{"uuid":1}]})", "malformed");
        row("getRecentJobs no list", "getRecentJobs", 200, R"({"jobs":{}})", "malformed");
        row("heartbeat", "heartbeat", 0, "",
            R"(answer:{"log_requests":[{"uuid":"lr-1"}],"print_config_version":1})");
        row("heartbeat 500 is an empty answer", "heartbeat", 500, R"({"diagnostics":{"enabled":true}})",
            "answer:{}");
        row("heartbeat unreadable 200", "heartbeat", 200, "<html>", "answer:{}");
        row("heartbeat 401", "heartbeat", 401, "", "auth");
        row("postEvent", "postEvent", 0, "", "done");
        row("postEvent 422", "postEvent", 422, R"({"message":"unknown type"})",
            "event:postEvent refused: 422 unknown type");
        row("postEvent 400 no message", "postEvent", 400, "", "event:postEvent refused: 400");
        row("postEvent 402", "postEvent", 402, "", "event:postEvent refused: 402");
        row("postEvent 429", "postEvent", 429, "", "network:postEvent failed: 429");
        row("postEvent 408", "postEvent", 408, "", "network:postEvent failed: 408");
        row("postEvent 503", "postEvent", 503, "", "network:postEvent failed: 503");
        row("postEvent 403", "postEvent", 403, "", "auth");
        row("postDiagnosticLines", "postDiagnosticLines", 0, "", "true");
        row("postDiagnosticLines 409", "postDiagnosticLines", 409, "", "false");
        row("uploadLogRequest", "uploadLogRequest", 0, "", "true");
        row("uploadLogRequest 404", "uploadLogRequest", 404, "", "false");
        row("uploadLogRequest 409", "uploadLogRequest", 409, "", "false");
        row("uploadLogRequest 500", "uploadLogRequest", 500, "", "network:uploadLogRequest failed: 500");
        row("getVenuePrinters", "getVenuePrinters", 0, "", "bindings:0 devices:0 display:off");
        row("getVenuePrinters 500", "getVenuePrinters", 500, "", "network:getVenuePrinters failed: 500");
        row("putVenuePrinters", "putVenuePrinters", 0, "", "bindings:1");
        row("putVenuePrinters 422 detailed", "putVenuePrinters", 422, R"({"message":"Bad IP"})",
            "network:putVenuePrinters failed (422): Bad IP");
        row("putVenuePrinters 500 raw body", "putVenuePrinters", 500, "Server Error",
            "network:putVenuePrinters failed (500): Server Error");
        row("registerAreas", "registerAreas", 0, "", "registered:1 stale:9");
        row("registerAreas 500 detailed", "registerAreas", 500, R"({"message":"down"})",
            "network:registerAreas failed (500): down");
        row("getServiceAreas", "getServiceAreas", 0, "", "areas:2 pin:4 stations:0");
        row("getServiceAreas 500", "getServiceAreas", 500, "", "network:getServiceAreas failed: 500");
        row("getVenuePinLength", "getVenuePinLength", 0, "", "4");
        row("getPrintConfig", "getPrintConfig", 0, "", "config:1");
        row("getPrintConfig without data", "getPrintConfig", 200, R"({"version":3})", "config:3");
        row("getPrintConfig unreadable", "getPrintConfig", 200, "[]",
            "network:getPrintConfig: unreadable answer");
        row("getPrintConfig 404", "getPrintConfig", 404, "",
            "unsupported:print_config is not on this server");
        row("getPrintConfig 405", "getPrintConfig", 405, "",
            "unsupported:print_config is not on this server");
        row("savePrintOverrides", "savePrintOverrides", 0, "", "config:2");
        row("savePrintOverrides 422", "savePrintOverrides", 422, R"({"message":"Wrong PIN"})",
            "pin:Wrong PIN");
        row("savePrintOverrides 422 no message", "savePrintOverrides", 422, "", "pin:PIN was not accepted");
        row("savePrintOverrides 404", "savePrintOverrides", 404, "",
            "unsupported:device overrides are not on this server");
        row("savePrintOverrides 500", "savePrintOverrides", 500, R"({"message":"m"})",
            "network:savePrintOverrides failed (500): m");
        row("savePrintOverrides unreadable 200", "savePrintOverrides", 200, "",
            "network:savePrintOverrides: unreadable answer");
        row("getBrand", "getBrand", 0, "", "brand:Vostrel");
        row("getBrand 401 is no revocation", "getBrand", 401, "", "network:getBrand failed: 401");
        row("revoke", "revoke", 0, "", "done");
        row("revoke 401 counts as done", "revoke", 401, "", "done");
        row("revoke 403", "revoke", 403, "", "network:revoke failed: 403");
        row("getVenueSettings", "getVenueSettings", 0, "", "settings:Demo Cafe");
        row("getVenueSettings 401", "getVenueSettings", 401, "", "network:getVenueSettings failed: 401");
        row("getVenuePinLengthForVenue", "getVenuePinLengthForVenue", 0, "", "4");
        row("checkStaffPinForVenue", "checkStaffPinForVenue", 0, "", "name:Ayu");
        row("checkStaffPinForVenue no name", "checkStaffPinForVenue", 200, "{}", "name:");
        row("checkStaffPinForVenue 422", "checkStaffPinForVenue", 422, "", "pin:PIN was not accepted");
        row("checkStaffPinForVenue 403 detailed", "checkStaffPinForVenue", 403,
            R"({"message":"Venue closed"})", "network:checkStaffPinForVenue failed (403): Venue closed");
        row("getSelfOrderKioskEnabled", "getSelfOrderKioskEnabled", 0, "", "kiosk:1");
        row("getSelfOrderKioskEnabled 404", "getSelfOrderKioskEnabled", 404, "", "kiosk:0");
        row("getSelfOrderKioskEnabled 500", "getSelfOrderKioskEnabled", 500, "",
            "network:getSelfOrderKioskEnabled failed: 500");
        row("getSalesSummary", "getSalesSummary", 0, "", "orders:12");
        row("getSalesSummary 401", "getSalesSummary", 401, "", "auth");
        row("getSalesSummary 422", "getSalesSummary", 422, "", "pin:PIN was not accepted");
        row("getSalesSummaryForVenue", "getSalesSummaryForVenue", 0, "", "orders:12");
        row("getSalesSummaryForVenue 401 detailed", "getSalesSummaryForVenue", 401, R"({"message":"no"})",
            "network:getSalesSummaryForVenue failed (401): no");
        row("startCashMachineFloat", "startCashMachineFloat", 0, "", "float:float-1");
        row("startCashMachineFloat 422", "startCashMachineFloat", 422, R"({"message":"PIN salah"})",
            "pin:PIN salah");
        row("startCashMachineFloatForVenue", "startCashMachineFloatForVenue", 0, "", "float:float-1");
        row("startCashMachineFloatForVenue 403", "startCashMachineFloatForVenue", 403, "",
            "network:startCashMachineFloatForVenue failed (403): ");
        row("finishCashMachineFloat", "finishCashMachineFloat", 0, "", "finished:completed");
        row("finishCashMachineFloatForVenue", "finishCashMachineFloatForVenue", 0, "", "finished:completed");
    }

    void operations() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        _backend->setHeartbeatAnswer(nlohmann::ordered_json::parse(R"({"log_requests":[{"uuid":"lr-1"}]})"));
        if (status != 0) {
            scriptAnswer(*_backend, "/api/agent/*", status, body);
        }
        auto api = client();
        QCOMPARE(runOperation(*api, operation), outcome);
    }

    void offlinePrintsWithEmptyListSendNothing() {
        auto api = client();
        test::await(api->reportOfflinePrints(nlohmann::ordered_json::array()));
        QVERIFY(_backend->requestLog().empty());
    }

    void heartbeatWithoutFieldsSendsNoBody() {
        auto api = client();
        test::await(api->heartbeat(std::nullopt));
        const auto log = _backend->requestLog();
        QCOMPARE(log.size(), size_t(1));
        QVERIFY(log[0].body.isEmpty());
        QCOMPARE(_backend->receivedJson()["heartbeats"][0]["body"], nullptr);
    }

    void registerAreasBody() {
        auto api = client();
        RegisterAreasRequestDto request;
        request.serviceAreaIds = {QStringLiteral("2"), QStringLiteral("kitchen"), QStringLiteral("")};
        request.areaRoles.insert(QStringLiteral("2"), PrintRoles{PrintRole::tableQr, PrintRole::receipt});
        request.appPatch = 3;
        test::await(api->registerAreas(request));
        QCOMPARE(
            _backend->requestLog().at(0).body,
            QByteArray(
                R"({"service_area_ids":[2],"area_roles":{"2":["receipt","table_qr"]},"app_patch":3,)"
                R"("capabilities":{"targeted_jobs":true,"lease_renew":true,"claim_token":true,"route_cache":1}})"));
    }

    void logUploadIsMultipartWithTheAgentHeaders() {
        _backend->setHeartbeatAnswer(nlohmann::ordered_json::parse(R"({"log_requests":[{"uuid":"lr/2"}]})"));
        auto api = client();
        const QByteArray gz(
            "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
        QVERIFY(test::await(api->uploadLogRequest(QStringLiteral("lr/2"), gz)));
        const auto request = _backend->requestLog().at(0);
        QCOMPARE(request.target, QByteArray("/api/agent/log-requests/lr%2F2/upload"));
        QVERIFY(request.header("Content-Type")->startsWith("multipart/form-data; boundary="));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Agent-Id"), _backend->agentId().toUtf8());
        QCOMPARE(request.header("Authorization"), "Bearer " + _backend->agentSecret().toUtf8());
        const auto upload = _backend->receivedJson()["log_uploads"][0];
        QCOMPARE(upload["gzip"], true);
        QCOMPARE(upload["bytes"], 20);
        QVERIFY(upload["part_headers"].get<std::string>().find(R"(filename="vostrel_agent.log.gz")") !=
                std::string::npos);
        QVERIFY(upload["part_headers"].get<std::string>().find("application/octet-stream") !=
                std::string::npos);
        // A second upload for the same request is refused: the request is done.
        QCOMPARE(test::await(api->uploadLogRequest(QStringLiteral("lr/2"), gz)), false);
    }

    void networkExceptionKeepsTheStatus() {
        scriptAnswer(*_backend, "/api/agent/*", 502, {});
        auto api = client();
        try {
            test::await(api->getVenuePrinters());
            QFAIL("no error");
        } catch (const NetworkException& e) {
            QCOMPARE(e.statusCode(), 502);
        }
    }

    void jobMonitorFetchesTheHistory() {
        _backend->enqueueJob(SimJson{{"payload", {{"display_label", "Table 9"}}}});
        _backend->enqueueJob(SimJson::object());
        auto api = client();
        const auto job = test::await(api->claimNextJob());
        test::await(api->completeClaimedJob(job->uuid, *job->claimToken));

        ApiClientOptions options;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        JobMonitorService monitor(options);
        AgentConfig::Fields fields;
        fields.agentId = _backend->agentId();
        fields.agentSecret = _backend->agentSecret();
        fields.serverUrl = _backend->baseUrl();
        const QList<PrintJobRecordDto> jobs = test::await(monitor.fetch(AgentConfig(fields)));
        QCOMPARE(jobs.size(), 2);
        QVERIFY(jobs[0].isWaiting()); // newest first
        QVERIFY(jobs[1].isPrinted());
        QCOMPARE(jobs[1].title(), QStringLiteral("Table 9"));
        QCOMPARE(_backend->requestsTo("/api/agent/jobs").at(0).target,
                 QByteArray("/api/agent/jobs?limit=50"));

        _backend->setCredentialsRevoked(true);
        QVERIFY_THROWS_EXCEPTION(AuthRevokedException, test::await(monitor.fetch(AgentConfig(fields))));
    }

    void friendlyMessagesByKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("expected");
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
        QTest::newRow("unknown, blank context") << 5 << "  "
                                                << "Something went wrong. Try again, or contact support.";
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
