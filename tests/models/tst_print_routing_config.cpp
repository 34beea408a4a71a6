#include "models/print_role_set.h"
#include "models/print_routing_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

PrintRoutingConfig config(const char* json) {
    return PrintRoutingConfig::fromJson(Json::parse(json));
}

VenuePrinterSpec printer(const QByteArray& json) {
    return VenuePrinterSpec::fromJson(Json::parse(json.constData()));
}

// A venue with two areas, one global and one device route per area, and two printers.
const char* const kVenue = R"({
    "version": 4, "enabled": true,
    "printers": [{"id": "p1", "label": "Counter", "address": {"ip": "10.0.0.5"}}, {"id": 12, "label": ""}],
    "routes": [
        {"service_area_id": 7, "role": "receipt", "scope": "device", "agent_id": "a2", "printer_id": "p1"},
        {"service_area_id": 3, "role": "table_qr", "printer_id": 12},
        {"service_area_id": 7, "role": "receipt", "printer_id": 12, "backup_printer_id": "p1"},
        {"service_area_id": 3, "role": "table_qr", "scope": "device", "agent_id": "a1", "printer_id": "p1"},
        {"service_area_id": 7, "role": "receipt", "scope": "device", "agent_id": "a1", "printer_id": 12}],
    "assigned_area_ids": [7, "bar"],
    "agents": [{"id": "a1", "device_name": "Front PC", "live": "yes", "last_seen_at": "yesterday"},
               {"id": "a2", "name": "Back", "device_name": "ignored", "live": false,
                "last_seen_at": "2026-01-02T03:04:05+07:00"}],
    "areas": [{"id": 7, "name": "", "type": "cashier"}, {"id": 3, "name": "Kitchen", "type": null},
              {"id": 7, "name": "Cashier", "type": "bar"}],
    "fallback_after_seconds": 45.9})";

} // namespace

class TestPrintRoutingConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void configDefaults_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<int>("printers");
        QTest::newRow("empty object") << QByteArray("{}") << qint64(0) << false << 60 << 0;
        QTest::newRow("enabled as text is off")
            << QByteArray(R"({"version": 3.9, "enabled": "true", "fallback_after_seconds": 10})") << qint64(3)
            << false << 10 << 0;
        QTest::newRow("odd shapes read as defaults")
            << QByteArray(R"({"version": "5", "enabled": 1, "printers": {"id": "p"}, "routes": "x",
                "fallback_after_seconds": null})")
            << qint64(0) << false << 60 << 0;
        QTest::newRow("list elements that are not objects are skipped")
            << QByteArray(R"({"enabled": true, "printers": [{"id": "p"}, "p2", null, 4, {"id": "p3"}]})")
            << qint64(0) << true << 60 << 2;
        QTest::newRow("not an object") << QByteArray("[1]") << qint64(0) << false << 60 << 0;
    }

    void configDefaults() {
        QFETCH(QByteArray, json);
        const PrintRoutingConfig read = config(json.constData());
        QTEST(read.version, "version");
        QTEST(read.enabled, "enabled");
        QTEST(read.fallbackAfterSeconds, "fallback");
        QTEST(int(read.printers.size()), "printers");
    }

    void venueReadsAndLooksUp() {
        const PrintRoutingConfig venue = config(kVenue);
        QCOMPARE(venue.version, 4);
        QCOMPARE(venue.fallbackAfterSeconds, 45);
        QCOMPARE(venue.assignedAreaIds, QStringList({QStringLiteral("7"), QStringLiteral("bar")}));

        QCOMPARE(venue.printerById(QStringLiteral("12"))->label, QString());
        QCOMPARE(venue.printerById(std::nullopt), std::nullopt);
        QCOMPARE(venue.printerById(QStringLiteral("p9")), std::nullopt);

        // Device routes never answer for the venue-wide route, nor one agent's for another's.
        const auto global = venue.globalRoute(QStringLiteral("7"), QStringLiteral("receipt"));
        QCOMPARE(global->printerId, QStringLiteral("12"));
        QCOMPARE(global->backupPrinterId, QStringLiteral("p1"));
        QCOMPARE(
            venue.overrideOf(QStringLiteral("a1"), QStringLiteral("7"), QStringLiteral("receipt"))->printerId,
            QStringLiteral("12"));
        QCOMPARE(
            venue.overrideOf(QStringLiteral("a2"), QStringLiteral("7"), QStringLiteral("receipt"))->printerId,
            QStringLiteral("p1"));
        QCOMPARE(venue.overrideOf(QStringLiteral("a2"), QStringLiteral("3"), QStringLiteral("table_qr")),
                 std::nullopt);
        QCOMPARE(venue.globalRoute(QStringLiteral("3"), QStringLiteral("receipt")), std::nullopt);

        QCOMPARE(venue.routedAreaIds(), QStringList({QStringLiteral("7"), QStringLiteral("3")}));
        QCOMPARE(venue.areaName(QStringLiteral("7")), QStringLiteral("Cashier"));
        QCOMPARE(venue.areaName(QStringLiteral("3")), QStringLiteral("Kitchen"));
        QCOMPARE(venue.areaName(QStringLiteral("9")), QStringLiteral("Area 9"));
        QCOMPARE(config("{}").areaName(QStringLiteral("7")), QStringLiteral("Area 7"));
        QCOMPARE(venue.areas.at(1).type, ServiceAreaKind::unknown);
        QCOMPARE(venue.areas.at(2).type, ServiceAreaKind::unknown);

        const RoutingAgentInfo front = *venue.agentById(QStringLiteral("a1"));
        QCOMPARE(front.name, QStringLiteral("Front PC"));
        QCOMPARE(front.live, std::nullopt);
        QCOMPARE(front.lastSeenAt, std::nullopt);
        const RoutingAgentInfo back = *venue.agentById(QStringLiteral("a2"));
        QCOMPARE(back.name, QStringLiteral("Back"));
        QCOMPARE(back.live, false);
        QCOMPARE(back.lastSeenAt->toUTC(), QDateTime(QDate(2026, 1, 1), QTime(20, 4, 5), Qt::UTC));
    }

    void writtenFormReadsBackTheSame() {
        const PrintRoutingConfig venue = config(kVenue);
        const Json written = venue.toJson();
        QCOMPARE(PrintRoutingConfig::fromJson(written), venue);
        std::vector<std::string> keys;
        for (const auto& item : written.items()) {
            keys.push_back(item.key());
        }
        QCOMPARE(keys,
                 std::vector<std::string>({"version", "enabled", "printers", "routes", "assigned_area_ids",
                                           "agents", "areas", "fallback_after_seconds"}));
        QCOMPARE(written["routes"][1].dump(),
                 std::string(R"({"service_area_id":"3","role":"table_qr","scope":"global","agent_id":null,)"
                             R"("printer_id":"12","backup_printer_id":null})"));
        QCOMPARE(written["agents"][1].dump(), std::string(R"({"id":"a2","name":"Back","live":false,)"
                                                          R"("last_seen_at":"2026-01-01T20:04:05.000Z"})"));
        QCOMPARE(written["areas"][0].dump(), std::string(R"({"id":"7","name":"","type":"cashier"})"));
    }

    void routeDefaults_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("written");
        QTest::newRow("empty agent is none, no role is receipt, no scope is global")
            << QByteArray(
                   R"({"service_area_id": 3, "agent_id": "", "printer_id": "p", "backup_printer_id": ""})")
            << QStringLiteral(R"({"service_area_id":"3","role":"receipt","scope":"global","agent_id":null,)"
                              R"("printer_id":"p","backup_printer_id":null})");
        QTest::newRow("nothing at all")
            << QByteArray("{}")
            << QStringLiteral(R"({"service_area_id":"","role":"receipt","scope":"global","agent_id":null,)"
                              R"("printer_id":"","backup_printer_id":null})");
        QTest::newRow("numbers as text, unknown role kept")
            << QByteArray(R"({"service_area_id": 3, "role": "label", "scope": "device", "agent_id": 41,
                "printer_id": 12, "backup_printer_id": 13})")
            << QStringLiteral(R"({"service_area_id":"3","role":"label","scope":"device","agent_id":"41",)"
                              R"("printer_id":"12","backup_printer_id":"13"})");
    }

    void routeDefaults() {
        QFETCH(QByteArray, json);
        QFETCH(QString, written);
        QCOMPARE(
            QString::fromStdString(PrintRouteEntry::fromJson(Json::parse(json.constData())).toJson().dump()),
            written);
    }

    void printerEdges_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("paperWidth");
        QTest::newRow("nothing") << QByteArray("{}") << true << QString() << 9100 << 80;
        QTest::newRow("null is_active is active, top-level address used")
            << QByteArray(R"({"is_active": null, "ip": " 10.0.0.9 ", "port": 9101, "address": {}})") << true
            << QStringLiteral("10.0.0.9") << 9101 << 80;
        QTest::newRow("address wins over top level")
            << QByteArray(R"({"is_active": false, "ip": "1.1.1.1", "port": 1, "paper_width": 58,
                "address": {"ip": "2.2.2.2", "port": 9102}})")
            << false << QStringLiteral("2.2.2.2") << 9102 << 58;
        QTest::newRow("address not an object")
            << QByteArray(R"({"is_active": "false", "ip": "3.3.3.3", "address": "4.4.4.4"})") << true
            << QStringLiteral("3.3.3.3") << 9100 << 80;
    }

    void printerEdges() {
        QFETCH(QByteArray, json);
        const VenuePrinterSpec spec = printer(json);
        QTEST(spec.isActive, "active");
        QTEST(spec.ip, "ip");
        QTEST(spec.port, "port");
        QTEST(spec.paperWidth, "paperWidth");
    }

    void roleSets_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("encoded"); // "none" when the value is not a list
        QTest::newRow("enumeration order")
            << QByteArray(R"(["table_qr", "receipt"])") << QStringLiteral(R"(["receipt","table_qr"])");
        QTest::newRow("unknown and odd elements skipped")
            << QByteArray(R"(["kitchen", 1, null, "table_qr", "table_qr"])")
            << QStringLiteral(R"(["table_qr"])");
        QTest::newRow("empty list is an empty set") << QByteArray("[]") << QStringLiteral("[]");
        QTest::newRow("not a list") << QByteArray(R"("receipt")") << QStringLiteral("none");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("none");
    }

    void roleSets() {
        QFETCH(QByteArray, json);
        QFETCH(QString, encoded);
        const std::optional<PrintRoles> roles = printrole::decodeSet(Json::parse(json.constData()));
        QCOMPARE(roles ? QString::fromStdString(printrole::encodeSet(*roles).dump()) : QStringLiteral("none"),
                 encoded);
    }

    void roleFromWireIsExact() {
        QCOMPARE(printrole::fromWire(QStringLiteral("table_qr")), PrintRole::tableQr);
        QCOMPARE(printrole::fromWire(QStringLiteral("Receipt")), std::nullopt);
        QCOMPARE(printrole::fromWire(QStringLiteral(" receipt")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestPrintRoutingConfig)
#include "tst_print_routing_config.moc"
