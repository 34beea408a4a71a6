// Every domain client's operations against the simulated backend: one table of what each
// answer becomes, and the bodies that need a closer look.
#include "data/api/api_client.h"
#include "data/api/brand_api.h"
#include "data/api/cash_float_api.h"
#include "data/api/diagnostics_api.h"
#include "data/api/heartbeat_api.h"
#include "data/api/jobs_api.h"
#include "data/api/pairing_api.h"
#include "data/api/pos_venue_api.h"
#include "data/api/sales_api.h"
#include "data/api/venue_api.h"
#include "shared/agent_exceptions.h"
#include "simulated_venue_backend.h"
#include "support/api_outcomes.h"
#include "support/simulated_backend_test.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using test::kindOf;
using test::scriptAnswer;

namespace {

// Runs one operation with a typical argument and sums its result up as text, or the error's kind
// and message: one table then covers every operation's answers.
QString runOperation(ApiClient& api, const QString& op) {
    using Json = nlohmann::ordered_json;
    // Bodies shared by the four cash float branches. They are built before the try, so every
    // branch uses the same PIN and start body.
    const Json floatStart = Json{{"pin", "1234"}, {"uuid", "5d0c"}, {"type", "opening"}};
    const Json floatFinish = Json{{"pin", "1234"}, {"status", "completed"}, {"verified", false}};
    // Each branch returns its own summary. The handlers below are tried in order, domain refusals
    // first, and a final catch-all reports any other error through kindOf.
    try {
        // Success yields done. The table expects a 500 to become a network error that names the
        // operation and the status.
        if (op == QLatin1String("reportOfflinePrints")) {
            test::await(JobsApi(api).reportOfflinePrints(
                Json::array({Json{{"idempotency_key", "k1"}, {"service_area_id", 1}}})));
            return QStringLiteral("done");
        }
        // Summed up as the number of jobs returned. The fresh simulator has none, so the success
        // row expects jobs:0. A uuid that is not a string, or jobs that is not a list, reads as
        // malformed.
        if (op == QLatin1String("getRecentJobs")) {
            return QStringLiteral("jobs:%1").arg(test::await(JobsApi(api).getRecentJobs()).size());
        }
        // The fields object is sent as the heartbeat body. The answer is dumped as compact JSON so
        // the table can compare it character by character.
        if (op == QLatin1String("heartbeat")) {
            const Json answer = test::await(HeartbeatApi(api).heartbeat(Json{{"app_build", 12}}));
            return QStringLiteral("answer:") + QString::fromStdString(answer.dump());
        }
        // The event needs a type and a time. The table checks only how each status the backend
        // might answer is classed.
        if (op == QLatin1String("postEvent")) {
            test::await(DiagnosticsApi(api).postEvent(
                Json{{"type", "job_failed"}, {"occurred_at", "2026-01-01T00:00:00.000Z"}}));
            return QStringLiteral("done");
        }
        // One line, stamped with the current time. The call returns a flag instead of a body, and
        // the table expects a 409 to read false instead of throwing.
        if (op == QLatin1String("postDiagnosticLines")) {
            DiagnosticLineDto line;
            line.at = QDateTime::currentDateTimeUtc();
            line.text = QStringLiteral("Agent started");
            return test::await(DiagnosticsApi(api).postDiagnosticLines({line})) ? QStringLiteral("true")
                                                                                : QStringLiteral("false");
        }
        // The bytes are uploaded for log request lr-1, which operations() seeds in the heartbeat
        // answer. 404 and 409 read false, while a 500 throws.
        if (op == QLatin1String("uploadLogRequest")) {
            const bool uploaded = test::await(DiagnosticsApi(api).uploadLogRequest(
                QStringLiteral("lr-1"), QByteArray("\x1f\x8b\x08\x00", 4)));
            return uploaded ? QStringLiteral("true") : QStringLiteral("false");
        }
        // display reads none when the answer has no secondary display, otherwise its mode. The
        // simulator's default answer gives off.
        if (op == QLatin1String("getVenuePrinters")) {
            const VenuePrintersResponseDto answer = test::await(VenueApi(api).getVenuePrinters());
            return QStringLiteral("bindings:%1 devices:%2 display:%3")
                .arg(answer.bindings.size())
                .arg(answer.devicePrinters.size())
                .arg(answer.secondaryDisplay ? answer.secondaryDisplay->mode : QStringLiteral("none"));
        }
        // A binding with only an area id and an address. The count is the number of bindings the
        // call returns.
        if (op == QLatin1String("putVenuePrinters")) {
            VenuePrinterBindingDto binding;
            binding.serviceAreaId = QStringLiteral("1");
            binding.ip = QStringLiteral("192.168.1.50");
            return QStringLiteral("bindings:%1")
                .arg(test::await(VenueApi(api).putVenuePrinters({binding})).size());
        }
        // Three ids, one of them not numeric. The simulator's success row expects one registered
        // area and 9 reported as stale.
        if (op == QLatin1String("registerAreas")) {
            RegisterAreasRequestDto request;
            request.serviceAreaIds = {QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("bar")};
            const RegisterAreasResponseDto answer = test::await(VenueApi(api).registerAreas(request));
            return QStringLiteral("registered:%1 stale:%2")
                .arg(answer.registered.size())
                .arg(answer.staleServiceAreaIds.join(QLatin1Char(',')));
        }
        // An absent PIN length prints as -1, and the stations flag prints as 0 or 1 through
        // QString::arg.
        if (op == QLatin1String("getServiceAreas")) {
            const ServiceAreasResponseDto answer = test::await(VenueApi(api).getServiceAreasResponse());
            return QStringLiteral("areas:%1 pin:%2 stations:%3")
                .arg(answer.serviceAreas.size())
                .arg(answer.posPinLength.value_or(-1))
                .arg(answer.cashierPrintStationsEnabled);
        }
        // Prints -1 when the venue has no PIN length. The simulator's default gives 4.
        if (op == QLatin1String("getVenuePinLength")) {
            return QString::number(test::await(VenueApi(api).getVenuePinLength()).value_or(-1));
        }
        // Keeps only the version key, printed as JSON, or none when it is absent. A 200 holding
        // just a top-level version 3 reads as config 3, while an array body is an unreadable
        // answer.
        if (op == QLatin1String("getPrintConfig")) {
            return QStringLiteral("config:") +
                   QString::fromStdString(
                       test::await(VenueApi(api).getPrintConfig()).value("version", Json("none")).dump());
        }
        // One override for area 1, role receipt, printer 5, sent with the PIN. The answer is
        // reduced to its version, as in getPrintConfig.
        if (op == QLatin1String("savePrintOverrides")) {
            OverrideChoice choice{QStringLiteral("1"), QStringLiteral("receipt"), QStringLiteral("5")};
            const Json config =
                test::await(VenueApi(api).savePrintOverrides(QStringLiteral("1234"), {choice}));
            return QStringLiteral("config:") +
                   QString::fromStdString(config.value("version", Json("none")).dump());
        }
        // Only the brand name is reported, and it is empty when the answer lacks one.
        if (op == QLatin1String("getBrand")) {
            return QStringLiteral("brand:") +
                   QString::fromStdString(test::await(BrandApi(api).getBrand()).value("name", ""));
        }
        // Revocation returns nothing. The table treats a 401 as done but a 403 as a network error.
        if (op == QLatin1String("revoke")) {
            test::await(PairingApi(api).revoke());
            return QStringLiteral("done");
        }
        // The venue-scoped calls take the venue slug as their first argument. Each reports one
        // field of its answer.
        if (op == QLatin1String("getVenueSettings")) {
            return QStringLiteral("settings:") +
                   QString::fromStdString(
                       test::await(PosVenueApi(api).getVenueSettings(QStringLiteral("demo-cafe")))
                           .value("name", ""));
        }
        if (op == QLatin1String("getVenuePinLengthForVenue")) {
            return QString::number(
                test::await(PosVenueApi(api).getVenuePinLengthForVenue(QStringLiteral("demo-cafe")))
                    .value_or(-1));
        }
        // Returns the staff name matched by the PIN. A 200 with no name gives an empty name rather
        // than an error.
        if (op == QLatin1String("checkStaffPinForVenue")) {
            return QStringLiteral("name:") + test::await(PosVenueApi(api).checkStaffPinForVenue(
                                                 QStringLiteral("demo-cafe"), QStringLiteral("1234")));
        }
        // The flag prints as 1 or 0. A 404 reads as disabled, not as an error.
        if (op == QLatin1String("getSelfOrderKioskEnabled")) {
            return QStringLiteral("kiosk:%1")
                .arg(test::await(PosVenueApi(api).getSelfOrderKioskEnabled(QStringLiteral("demo-cafe"))));
        }
        // Declared after the venue branches, so it is built only when none of them matched.
        const Json summaryRequest = Json{{"pin", "1234"}, {"from", "2026-01-01"}, {"to", "2026-01-31"}};
        if (op == QLatin1String("getSalesSummary")) {
            // Reads totals.orders from the answer and prints it as JSON. The simulator's summary
            // gives 12.
            return QStringLiteral("orders:") +
                   QString::fromStdString(
                       test::await(SalesApi(api).getSalesSummary(summaryRequest))["totals"]["orders"].dump());
        }
        if (op == QLatin1String("getSalesSummaryForVenue")) {
            const Json summary = test::await(
                SalesApi(api).getSalesSummaryForVenue(QStringLiteral("demo-cafe"), summaryRequest));
            return QStringLiteral("orders:") + QString::fromStdString(summary["totals"]["orders"].dump());
        }
        // The uuid the start returns is the summary. Both start variants give float-1 on the
        // simulator.
        if (op == QLatin1String("startCashMachineFloat")) {
            return QStringLiteral("float:") +
                   QString::fromStdString(
                       test::await(CashFloatApi(api).startCashMachineFloat(floatStart)).value("uuid", ""));
        }
        if (op == QLatin1String("startCashMachineFloatForVenue")) {
            const Json started = test::await(
                CashFloatApi(api).startCashMachineFloatForVenue(QStringLiteral("demo-cafe"), floatStart));
            return QStringLiteral("float:") + QString::fromStdString(started.value("uuid", ""));
        }
        // Starts a float and then finishes it under the uuid the start returned, so both calls
        // pass through the simulator's float state in that order.
        if (op == QLatin1String("finishCashMachineFloat")) {
            const Json started = test::await(CashFloatApi(api).startCashMachineFloat(floatStart));
            const Json finished = test::await(CashFloatApi(api).finishCashMachineFloat(
                QString::fromStdString(started["uuid"].get<std::string>()), floatFinish));
            return QStringLiteral("finished:") + QString::fromStdString(finished.value("status", ""));
        }
        if (op == QLatin1String("finishCashMachineFloatForVenue")) {
            const QString venue = QStringLiteral("demo-cafe");
            const Json started =
                test::await(CashFloatApi(api).startCashMachineFloatForVenue(venue, floatStart));
            const Json finished = test::await(CashFloatApi(api).finishCashMachineFloatForVenue(
                venue, QString::fromStdString(started["uuid"].get<std::string>()), floatFinish));
            return QStringLiteral("finished:") + QString::fromStdString(finished.value("status", ""));
        }
        // Reached only when no branch matches the name, so a misspelt operation in the table shows
        // up as this text.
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

// Runs every operation through a fresh client against the simulated backend. Three further tests
// inspect the raw request or what the simulator recorded.
class TestDomainApis : public test::SimulatedBackendTest {
    Q_OBJECT

private Q_SLOTS:
    // Each row holds an operation, a status forced on every agent path (0 lets the simulator
    // answer normally), the body sent with that status, and the summary expected from
    // runOperation.
    void operations_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status"); // 0: the simulator does the work
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        // Keeps each case to one call. outcome is read as UTF-8.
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
        // A failed or unreadable heartbeat is expected to give an empty answer instead of an
        // error, while a 401 still reads as revoked credentials.
        row("heartbeat 500 is an empty answer", "heartbeat", 500, R"({"diagnostics":{"enabled":true}})",
            "answer:{}");
        row("heartbeat unreadable 200", "heartbeat", 200, "<html>", "answer:{}");
        row("heartbeat 401", "heartbeat", 401, "", "auth");
        row("postEvent", "postEvent", 0, "", "done");
        // postEvent splits the statuses: 400, 402 and 422 are event refusals, quoting the body's
        // message when there is one. 408, 429 and 503 are network failures, and 403 is auth.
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
        // These operations put the status in parentheses and then quote the body's message, or the
        // raw body when it is not JSON. With an empty body, nothing follows the colon, as the
        // startCashMachineFloatForVenue 403 row shows.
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
        // Both 404 and 405 become UnsupportedByServerException with the same sentence.
        row("getPrintConfig 404", "getPrintConfig", 404, "",
            "unsupported:print_config is not on this server");
        row("getPrintConfig 405", "getPrintConfig", 405, "",
            "unsupported:print_config is not on this server");
        row("savePrintOverrides", "savePrintOverrides", 0, "", "config:2");
        // A 422 on a PIN-guarded call is a PIN refusal. It uses the body's message, or a fixed
        // sentence when there is none.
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
        // Only some calls treat 401 as revoked credentials. getBrand, getVenueSettings and the
        // venue sales summary report it as an ordinary network failure, unlike heartbeat and
        // getSalesSummary.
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
        // A missing kiosk endpoint reads as switched off, but a 500 still throws.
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
        // Seeds one log request, so the heartbeat success row shows it and uploadLogRequest has
        // lr-1 to upload to.
        _backend->setHeartbeatAnswer(nlohmann::ordered_json::parse(R"({"log_requests":[{"uuid":"lr-1"}]})"));
        // The wildcard covers every agent path, so in the two-call finish branches the start call
        // would get the scripted answer too. The table runs those branches only with status 0.
        if (status != 0) {
            scriptAnswer(*_backend, "/api/agent/*", status, body);
        }
        auto api = client();
        QCOMPARE(runOperation(*api, operation), outcome);
    }

    // With no fields, the heartbeat goes out with an empty body, and the simulator records that
    // body as null.
    void heartbeatWithoutFieldsSendsNoBody() {
        auto api = client();
        test::await(HeartbeatApi(*api).heartbeat(std::nullopt));
        const auto log = _backend->requestLog();
        QCOMPARE(log.size(), size_t(1));
        QVERIFY(log[0].body.isEmpty());
        QCOMPARE(_backend->receivedJson()["heartbeats"][0]["body"], nullptr);
    }

    // The non-numeric ids, kitchen and the empty one, are left out. The roles come out as receipt
    // then table_qr although given the other way round, appPatch is sent as app_patch, and the
    // capabilities block is added.
    void registerAreasBody() {
        auto api = client();
        RegisterAreasRequestDto request;
        request.serviceAreaIds = {QStringLiteral("2"), QStringLiteral("kitchen"), QStringLiteral("")};
        request.areaRoles.insert(QStringLiteral("2"), PrintRoles{PrintRole::tableQr, PrintRole::receipt});
        request.appPatch = 3;
        test::await(VenueApi(*api).registerAreas(request));
        QCOMPARE(
            _backend->requestLog().at(0).body,
            QByteArray(
                R"({"service_area_ids":[2],"area_roles":{"2":["receipt","table_qr"]},"app_patch":3,)"
                R"("capabilities":{"targeted_jobs":true,"lease_renew":true,"claim_token":true,"route_cache":1}})"));
    }

    // The log request uuid contains a slash, which must travel as %2F so the uuid stays one path
    // segment.
    void logUploadIsMultipartWithTheAgentHeaders() {
        _backend->setHeartbeatAnswer(nlohmann::ordered_json::parse(R"({"log_requests":[{"uuid":"lr/2"}]})"));
        auto api = client();
        DiagnosticsApi diagnostics(*api);
        // A 20-byte body. The simulator records its size and whether it took the body for gzip.
        const QByteArray gz(
            "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
        QVERIFY(test::await(diagnostics.uploadLogRequest(QStringLiteral("lr/2"), gz)));
        const auto request = _backend->requestLog().at(0);
        QCOMPARE(request.target, QByteArray("/api/agent/log-requests/lr%2F2/upload"));
        // The upload is multipart, yet it keeps Accept and the agent credential headers that the
        // JSON calls send.
        QVERIFY(request.header("Content-Type")->startsWith("multipart/form-data; boundary="));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Agent-Id"), _backend->agentId().toUtf8());
        QCOMPARE(request.header("Authorization"), "Bearer " + _backend->agentSecret().toUtf8());
        const auto upload = _backend->receivedJson()["log_uploads"][0];
        QCOMPARE(upload["gzip"], true);
        QCOMPARE(upload["bytes"], 20);
        // The file part must carry a .gz file name and the octet-stream type.
        QVERIFY(upload["part_headers"].get<std::string>().find(R"(filename="vostrel_agent.log.gz")") !=
                std::string::npos);
        QVERIFY(upload["part_headers"].get<std::string>().find("application/octet-stream") !=
                std::string::npos);
        // A second upload for the same request is refused: the request is done.
        QCOMPARE(test::await(diagnostics.uploadLogRequest(QStringLiteral("lr/2"), gz)), false);
    }
};

QTEST_GUILESS_MAIN(TestDomainApis)
#include "tst_domain_apis.moc"
