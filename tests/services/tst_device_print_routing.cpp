#include "services/printing/device_print_routing.h"
#include "services/printing/venue_printer_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// Area 1 prints receipts on the network printer "Counter"; area 2 routes only dockets, to a printer
// the backend marks unavailable; area 3 prints on a Bluetooth printer without a label, which this
// agent (a1) drives; area 4 has a1's override to that Bluetooth printer.
const char* const kVenue = R"j({
    "version": 7, "enabled": true,
    "printers": [
        {"id": "p1", "label": "Counter", "address": {"ip": "10.0.0.5"}},
        {"id": "p2", "connection_type": "bluetooth",
         "address": {"bt_address": "AA:BB:CC:DD:EE:FF", "bt_name": "Kitchen BT"}},
        {"id": "p3", "label": "Bar", "unavailable_since": "2026-03-01T10:00:00Z", "address": {"ip": "10.0.0.7"}}],
    "routes": [
        {"service_area_id": 1, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 2, "role": "docket", "printer_id": "p3"},
        {"service_area_id": 3, "role": "receipt", "printer_id": "p2"},
        {"service_area_id": 4, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 4, "role": "receipt", "scope": "device", "agent_id": "a1", "printer_id": "p2"}]})j";

PrintRoutingConfig venue(bool enabled = true) {
    PrintRoutingConfig config = PrintRoutingConfig::fromJson(Json::parse(kVenue));
    config.enabled = enabled;
    return config;
}

PrinterBinding btBinding() {
    return PrinterBinding::fromJson(Json::parse(R"j({"service_area_id": "3",
        "printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff", "bt_name": "Kitchen"}})j"));
}

QString dumped(const Json& json) {
    return QString::fromStdString(json.dump());
}

QString normalised(const char* json) {
    return QString::fromStdString(Json::parse(json).dump());
}

} // namespace

// What the runtime would supply, changeable between calls.
struct Suppliers {
    std::optional<PrintRoutingConfig> config = venue();
    QList<PrinterBinding> bindings = {btBinding()};
    QString agentId = QStringLiteral("a1");
    std::optional<BluetoothLinkStatus> link;

    DevicePrintRouting routing() {
        return DevicePrintRouting([this] { return config; }, [this] { return bindings; },
                                  [this] { return agentId; }, [this](const QString&) { return link; });
    }
};

class TestDevicePrintRouting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void routeForAnswersInItsOwnKeyOrder_data() {
        QTest::addColumn<PrintRole>("role");
        QTest::addColumn<QString>("routeRole");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a local network printer")
            << PrintRole::receipt << QString() << "1"
            << "a1" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 1, "role": "receipt",
                "local": true, "printer_id": "p1", "printer_label": "Counter",
                "printer": {"id": "p1", "label": "Counter"}, "route_source": "global"})j");
        QTest::newRow("receipts routed as dockets, on a printer marked unavailable")
            << PrintRole::receipt << QString() << "2"
            << "a1" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 2, "role": "docket",
                "local": false, "printer_id": "p3", "printer_label": "Bar",
                "printer": {"id": "p3", "label": "Bar"}, "route_source": "global",
                "reason": "printer_unavailable"})j");
        QTest::newRow("a blank route role is the role's own")
            << PrintRole::receipt << "  "
            << "2"
            << "a1" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 2, "role": "docket",
                "local": false, "printer_id": "p3", "printer_label": "Bar",
                "printer": {"id": "p3", "label": "Bar"}, "route_source": "global",
                "reason": "printer_unavailable"})j");
        QTest::newRow("a given route role is used as it is")
            << PrintRole::receipt << "table_qr"
            << "1"
            << "a1"
            << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 1, "role": "table_qr",
                "local": true, "printer_id": "p1", "printer_label": "Counter",
                "printer": {"id": "p1", "label": "Counter"}, "route_source": "inherited_receipt"})j");
        QTest::newRow("no route")
            << PrintRole::tableQr << QString() << "9"
            << "a1"
            << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 9, "role": "table_qr",
                "local": false, "reason": "no_route"})j");
        QTest::newRow("an unlabelled bluetooth printer is named by its target")
            << PrintRole::receipt << QString() << "3"
            << "a1" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 3, "role": "receipt",
                "local": true, "printer_id": "p2", "printer_label": "Kitchen BT (AA:BB:CC:DD:EE:FF)",
                "printer": {"id": "p2", "label": "Kitchen BT (AA:BB:CC:DD:EE:FF)"},
                "route_source": "global"})j");
        QTest::newRow("this agent's override")
            << PrintRole::receipt << QString() << "4"
            << "a1" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 4, "role": "receipt",
                "local": true, "printer_id": "p2", "printer_label": "Kitchen BT (AA:BB:CC:DD:EE:FF)",
                "printer": {"id": "p2", "label": "Kitchen BT (AA:BB:CC:DD:EE:FF)"},
                "route_source": "override"})j");
        QTest::newRow("without an agent id the override is not used")
            << PrintRole::receipt << QString() << "4"
            << "" << normalised(R"j({"enabled": true, "version": 7, "service_area_id": 4, "role": "receipt",
                "local": true, "printer_id": "p1", "printer_label": "Counter",
                "printer": {"id": "p1", "label": "Counter"}, "route_source": "global"})j");
    }

    void routeForAnswersInItsOwnKeyOrder() {
        QFETCH(PrintRole, role);
        QFETCH(QString, routeRole);
        QFETCH(QString, area);
        QFETCH(QString, agentId);
        QFETCH(QString, expected);
        Suppliers suppliers;
        suppliers.agentId = agentId;

        const Json answer = suppliers.routing().routeFor(
            role, routeRole.isNull() ? std::nullopt : std::optional<QString>(routeRole), area);

        QCOMPARE(dumped(answer), expected);
    }

    void routeForGivesTheReasonABluetoothPrinterIsNotLocal() {
        Suppliers suppliers;
        suppliers.link = BluetoothLinkStatus::unreachable;
        const DevicePrintRouting routing = suppliers.routing();

        QCOMPARE(dumped(routing.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("3"))),
                 normalised(R"j({"enabled": true, "version": 7, "service_area_id": 3, "role": "receipt",
                     "local": false, "printer_id": "p2", "printer_label": "Kitchen BT (AA:BB:CC:DD:EE:FF)",
                     "printer": {"id": "p2", "label": "Kitchen BT (AA:BB:CC:DD:EE:FF)"},
                     "route_source": "global", "reason": "bluetooth_unreachable"})j"));
        QCOMPARE(routing.localPrinter(QStringLiteral("p2")), std::nullopt);

        suppliers.link = std::nullopt;
        suppliers.bindings.clear();
        const Json answer = routing.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("3"));
        QCOMPARE(QString::fromStdString(answer.value("reason", "")),
                 QStringLiteral("printer_not_on_this_device"));
    }

    void withoutEnabledRoutingOnlyLocalPrinterStillAnswers() {
        Suppliers suppliers;
        suppliers.config = venue(false);
        const DevicePrintRouting routing = suppliers.routing();

        QVERIFY(!routing.isEnabled());
        QCOMPARE(dumped(routing.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("1"))),
                 normalised(R"j({"enabled": false})j"));
        QCOMPARE(routing.localPrinter(QStringLiteral("p1")),
                 std::optional<PrinterConfig>(toNetworkConfig(venue().printers.at(0))));
        QCOMPARE(routing.localPrinter(QStringLiteral("p2")),
                 std::optional<PrinterConfig>(btBinding().printer()));
        QCOMPARE(routing.localPrinter(QStringLiteral("p3")), std::nullopt);
        QCOMPARE(routing.localPrinter(QStringLiteral("gone")), std::nullopt);

        suppliers.config = std::nullopt;
        QVERIFY(!routing.isEnabled());
        QCOMPARE(dumped(routing.routeFor(PrintRole::receipt, std::nullopt, QStringLiteral("1"))),
                 normalised(R"j({"enabled": false})j"));
        QCOMPARE(routing.localPrinter(QStringLiteral("p1")), std::nullopt);

        suppliers.config = venue();
        QVERIFY(routing.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestDevicePrintRouting)
#include "tst_device_print_routing.moc"
