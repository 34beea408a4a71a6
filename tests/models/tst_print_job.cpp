#include "models/lease_seconds.h"
#include "models/print_job.h"
#include "shared/transport_errors.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T08:00:00Z"), Qt::ISODate);

PrintJob claimed(const char* json) {
    return PrintJob::fromClaimJson(Json::parse(json), kNow);
}

} // namespace

class TestPrintJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void fullClaim() {
        const PrintJob job =
            claimed(R"({"uuid":"u1","idempotency_key":"k1","service_area_id":"7","type":"print",
            "payload":{"z":1,"a":{"b":2},"display_label":"Order 12"},"venue_timezone":"Asia/Jakarta",
            "venue_timezone_offset_minutes":420.9,"document":"register_recap","claim_token":"  t-9 ",
            "lease_seconds":25,"target":{"id":5,"label":"Bar","address":{"ip":" 10.0.0.9 ","port":9101}},
            "route_source":"override","print_config_version":14})");
        QCOMPARE(job.uuid, QStringLiteral("u1"));
        QCOMPARE(job.idempotencyKey, QStringLiteral("k1"));
        QCOMPARE(job.serviceAreaId, QStringLiteral("7"));
        QCOMPARE(job.kind, PrintJobKind::print);
        // Receipts print in the payload's key order.
        QCOMPARE(job.payload.dump(), std::string(R"({"z":1,"a":{"b":2},"display_label":"Order 12"})"));
        QCOMPARE(job.displayLabel, QStringLiteral("Order 12"));
        QCOMPARE(job.venueTimezone, QStringLiteral("Asia/Jakarta"));
        QCOMPARE(job.venueTimezoneOffsetMinutes, 420);
        QCOMPARE(job.document, PrintDocument::registerRecap);
        QCOMPARE(job.printRole, PrintRole::receipt);
        QCOMPARE(job.claimToken, QStringLiteral("t-9"));
        QCOMPARE(job.leaseSeconds, 25);
        QVERIFY(job.target.has_value());
        QCOMPARE(job.target->id, QStringLiteral("5"));
        QCOMPARE(job.target->ip, QStringLiteral("10.0.0.9"));
        QCOMPARE(job.target->port, 9101);
        QCOMPARE(job.routeSource, QStringLiteral("override"));
        QCOMPARE(job.printConfigVersion, 14);
        QVERIFY(job.isPrintable());
        QCOMPARE(job.orderId, std::nullopt);
    }

    void minimalClaimDefaults() {
        const PrintJob job = claimed(R"({"uuid":"u2","service_area_id":12,"payload":[1],"claim_token":"  ",
            "target":"bar","route_source":""})");
        QCOMPARE(job.idempotencyKey, QStringLiteral("u2"));
        QCOMPARE(job.serviceAreaId, QStringLiteral("12"));
        QCOMPARE(job.kind, PrintJobKind::unknown);
        QVERIFY(!job.isPrintable());
        QCOMPARE(job.payload, Json::object());
        QVERIFY(!job.openDrawer);
        QCOMPARE(job.claimToken, std::nullopt);
        QCOMPARE(job.leaseSeconds, std::nullopt);
        QCOMPARE(job.target, std::nullopt);
        QCOMPARE(job.routeSource, std::nullopt);
        QCOMPARE(job.document, std::nullopt);
        QCOMPARE(claimed(R"({"uuid":"u3"})").serviceAreaId, QString());
    }

    void missingOrOddUuidFailsTheClaim_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("missing") << QByteArray(R"({"type":"print"})");
        QTest::newRow("number") << QByteArray(R"({"uuid":12})");
        QTest::newRow("not an object") << QByteArray(R"([1])");
    }

    void missingOrOddUuidFailsTheClaim() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(MalformedDataError, claimed(json.constData()));
    }

    void kinds_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<PrintJobKind>("kind");
        QTest::newRow("print") << QByteArray("\"print\"") << PrintJobKind::print;
        QTest::newRow("cashier") << QByteArray("\"cashier\"") << PrintJobKind::cashier;
        QTest::newRow("operational") << QByteArray("\"operational\"") << PrintJobKind::operational;
        QTest::newRow("other text") << QByteArray("\"Print\"") << PrintJobKind::unknown;
        QTest::newRow("not text") << QByteArray("3") << PrintJobKind::unknown;
    }

    void kinds() {
        QFETCH(QByteArray, type);
        QFETCH(PrintJobKind, kind);
        const PrintJob job = claimed(QByteArray(R"({"uuid":"u","type":)" + type + "}").constData());
        QCOMPARE(job.kind, kind);
        QCOMPARE(job.isPrintable(), kind != PrintJobKind::unknown);
    }

    void openDrawer_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("open");
        QTest::newRow("top true") << QByteArray(R"({"uuid":"u","open_drawer":true})") << true;
        QTest::newRow("top false, payload true")
            << QByteArray(R"({"uuid":"u","open_drawer":false,"payload":{"open_drawer":true}})") << true;
        QTest::newRow("truthy text is not true")
            << QByteArray(R"({"uuid":"u","open_drawer":"true"})") << false;
        QTest::newRow("absent") << QByteArray(R"({"uuid":"u"})") << false;
    }

    void openDrawer() {
        QFETCH(QByteArray, json);
        QFETCH(bool, open);
        QCOMPARE(claimed(json.constData()).openDrawer, open);
    }

    void roles_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<PrintRole>("role");
        QTest::newRow("role wins over document")
            << QByteArray(R"({"uuid":"u","print_role":"table_qr","document":"receipt"})")
            << PrintRole::tableQr;
        QTest::newRow("unknown role, table_qr document")
            << QByteArray(R"({"uuid":"u","print_role":"kitchen","document":"table_qr"})")
            << PrintRole::tableQr;
        QTest::newRow("neither known")
            << QByteArray(R"({"uuid":"u","print_role":"x","document":"y"})") << PrintRole::receipt;
        QTest::newRow("receipt role with table_qr document")
            << QByteArray(R"({"uuid":"u","print_role":"receipt","document":"table_qr"})")
            << PrintRole::receipt;
    }

    void roles() {
        QFETCH(QByteArray, json);
        QFETCH(PrintRole, role);
        QCOMPARE(claimed(json.constData()).printRole, role);
    }

    void withClaimTakesOnlyTheClaim() {
        const PrintJob local =
            claimed(R"({"uuid":"old","idempotency_key":"k","type":"print","claim_token":"t1",
            "lease_seconds":10,"print_config_version":1,"route_source":"global","payload":{"a":1}})");
        const PrintJob again =
            claimed(R"({"uuid":"new","idempotency_key":"k2","type":"cashier","claim_token":"t2",
            "lease_seconds":40,"print_config_version":2,"payload":{"b":2}})");
        const PrintJob merged = local.withClaim(again);
        QCOMPARE(merged.uuid, QStringLiteral("new"));
        QCOMPARE(merged.claimToken, QStringLiteral("t2"));
        QCOMPARE(merged.leaseSeconds, 40);
        QCOMPARE(merged.printConfigVersion, 2);
        QCOMPARE(merged.idempotencyKey, QStringLiteral("k"));
        QCOMPARE(merged.kind, PrintJobKind::print);
        QCOMPARE(merged.routeSource, QStringLiteral("global"));
        QCOMPARE(merged.payload, Json::parse(R"({"a":1})"));
    }

    void leaseSeconds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("seconds"); // -1: none
        QTest::newRow("number truncated") << QByteArray(R"({"lease_seconds":29.99})") << 29;
        QTest::newRow("number wins over until")
            << QByteArray(R"({"lease_seconds":5,"lease_until":"2026-03-01T08:10:00Z"})") << 5;
        QTest::newRow("below one") << QByteArray(R"({"lease_seconds":0.5})") << 0;
        QTest::newRow("negative") << QByteArray(R"({"lease_seconds":-3})") << 0;
        QTest::newRow("server time, not capped")
            << QByteArray(R"({"lease_until":"2026-01-01T10:02:00Z","server_time":"2026-01-01T10:00:00Z"})")
            << 120;
        QTest::newRow("server time with offsets")
            << QByteArray(
                   R"({"lease_until":"2026-01-01T17:00:45+07:00","server_time":"2026-01-01T10:00:00Z"})")
            << 45;
        QTest::newRow("local clock, capped at 60")
            << QByteArray(R"({"lease_until":"2026-03-01T08:02:00Z"})") << 60;
        QTest::newRow("local clock, under the cap")
            << QByteArray(R"({"lease_until":"2026-03-01T08:00:20Z"})") << 20;
        QTest::newRow("already past") << QByteArray(R"({"lease_until":"2026-03-01T07:59:00Z"})") << 0;
        QTest::newRow("unparseable until") << QByteArray(R"({"lease_until":"soon"})") << -1;
        QTest::newRow("text seconds are not a number") << QByteArray(R"({"lease_seconds":"30"})") << -1;
        QTest::newRow("nothing") << QByteArray(R"({})") << -1;
    }

    void leaseSeconds() {
        QFETCH(QByteArray, json);
        QFETCH(int, seconds);
        QCOMPARE(leaseSecondsOf(Json::parse(json.constData()), kNow),
                 seconds < 0 ? std::nullopt : std::optional<int>(seconds));
    }

    void venuePrinterSpecRoundTrip() {
        const auto spec =
            VenuePrinterSpec::fromJson(Json::parse(R"({"id":"p1","label":"","connection_type":"bluetooth",
            "host_agent_id":" ","ip":"1.2.3.4","port":9100.7,"address":{"bt_address":"AA:BB","bt_name":" Kitchen "},
            "paper_width":58,"profile":"epson_tm_u","options":{"cash_drawer_pin":"pin5","qr_print_mode":3},
            "is_active":0,"unavailable_since":"2026-01-02T03:04:05Z","unavailable_reason":"offline"})"));
        QCOMPARE(spec.ip, QStringLiteral("1.2.3.4"));
        QCOMPARE(spec.port, 9100);
        QCOMPARE(spec.hostAgentId, std::nullopt);
        QCOMPARE(spec.btName, QStringLiteral("Kitchen"));
        QCOMPARE(spec.cashDrawerPin, CashDrawerPin::pin5);
        QCOMPARE(spec.qrPrintMode, std::nullopt);
        QVERIFY(spec.isActive); // only JSON false turns a printer off
        QVERIFY(spec.isDeviceBound());
        QCOMPARE(
            spec.toJson().dump(),
            std::string(R"({"id":"p1","label":"","connection_type":"bluetooth","host_agent_id":null,)"
                        R"("address":{"ip":"1.2.3.4","port":9100,"mdns_hostname":null,"bt_address":"AA:BB",)"
                        R"("bt_name":"Kitchen","windows_printer_name":null},"paper_width":58,)"
                        R"("profile":"epson_tm_u","options":{"cash_drawer_pin":"pin5"},"is_active":true,)"
                        R"("unavailable_since":"2026-01-02T03:04:05.000Z","unavailable_reason":"offline"})"));
        QCOMPARE(VenuePrinterSpec::fromJson(spec.toJson()), spec);
    }
};

QTEST_GUILESS_MAIN(TestPrintJob)
#include "tst_print_job.moc"
