/*
 * Checks buildPrinterAvailability, which combines Bluetooth link readings, an agent's bindings,
 * LAN reach probes and an optional venue routing config into availability records, or nullopt when
 * nothing is left to report. Helpers build an AgentConfig for agent a1 from binding JSON and a
 * PrintRoutingConfig that holds printers only. The tests cover mapping link status to a state
 * string, dropping unusable inputs, and normalizing, deduplicating and ordering printer keys. They
 * also cover attaching venue printer ids to matching records.
 */
#include "config/agent_config.h"
#include "services/printing/printer_availability.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// Fixed instants that must pass through unchanged into the since and lastOkAt fields.
const QDateTime kSince = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
const QDateTime kLastOk = QDateTime::fromString(QStringLiteral("2026-03-01T09:58:00Z"), Qt::ISODate);

// Every binding is forced into service area 1 whether or not it names one.
AgentConfig agent(const char* bindingsJson) {
    QList<PrinterBinding> bindings;
    for (Json element : Json::parse(bindingsJson)) {
        element["service_area_id"] = "1";
        bindings.append(PrinterBinding::fromJson(element));
    }
    return AgentConfig(AgentConfig::Fields{.agentId = QStringLiteral("a1"), .bindings = bindings});
}

// Wraps the array under "printers", so the config has no routes.
PrintRoutingConfig routing(const char* printersJson) {
    Json json = Json::object();
    json["printers"] = Json::parse(printersJson);
    return PrintRoutingConfig::fromJson(json);
}

// A single lower-case Bluetooth binding; its link reading is stored under the upper-case key.
const char* const kOneBluetoothPrinter =
    R"([{"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff"}}])";

} // namespace

class TestPrinterAvailability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Both calls must give nullopt rather than an empty list. The second has a paused Bluetooth
    // binding, plus network and USB bindings with no matching probe. Its reach entries are
    // Bluetooth and USB keys and TCP keys with an empty host or no port. None of these yields a
    // record.
    void nothingToReportIsNone() {
        QHash<QString, LanPrinterReach> reach;
        reach.insert(QStringLiteral("bt:AA:BB:CC:DD:EE:FF"), LanPrinterReach{.ok = true});
        reach.insert(QStringLiteral("usb:EPSON"), LanPrinterReach{.ok = true});
        reach.insert(QStringLiteral("tcp::9100"), LanPrinterReach{.ok = true});
        reach.insert(QStringLiteral("tcp:printer"), LanPrinterReach{.ok = true});
        const AgentConfig config = agent(R"([
            {"activation": "paused", "printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:FF"}},
            {"printer": {"ip": "10.0.0.5"}},
            {"printer": {"connection_type": "windows_usb", "windows_printer_name": "EPSON"}}])");

        QCOMPARE(buildPrinterAvailability({}, agent("[]"), {}, std::nullopt), std::nullopt);
        QCOMPARE(buildPrinterAvailability({}, config, reach, std::nullopt), std::nullopt);
    }

    // A link status maps to a state string of the same name, except ready, which becomes "ok"; a
    // missing reading reads as "unknown".
    void bluetoothStateFollowsTheLink_data() {
        QTest::addColumn<std::optional<BluetoothLinkStatus>>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("ready") << std::optional(BluetoothLinkStatus::ready) << "ok";
        QTest::newRow("reconnecting") << std::optional(BluetoothLinkStatus::reconnecting) << "reconnecting";
        QTest::newRow("unreachable") << std::optional(BluetoothLinkStatus::unreachable) << "unreachable";
        QTest::newRow("unknown") << std::optional(BluetoothLinkStatus::unknown) << "unknown";
        QTest::newRow("no link state") << std::optional<BluetoothLinkStatus>() << "unknown";
    }

    void bluetoothStateFollowsTheLink() {
        QFETCH(std::optional<BluetoothLinkStatus>, status);
        QFETCH(QString, state);
        // A reading is inserted only when the row has a status. Without one, the record must have
        // no since or lastOkAt.
        QHash<QString, BluetoothLinkReading> links;
        if (status) {
            links.insert(QStringLiteral("bt:AA:BB:CC:DD:EE:FF"), {*status, kSince, kLastOk});
        }

        const auto records = buildPrinterAvailability(links, agent(kOneBluetoothPrinter), {}, std::nullopt);

        QVERIFY(records);
        QCOMPARE(records->size(), 1);
        QCOMPARE(records->at(0).state, state);
        QCOMPARE(records->at(0).since, status ? std::optional(kSince) : std::nullopt);
        QCOMPARE(records->at(0).lastOkAt, status ? std::optional(kLastOk) : std::nullopt);
    }

    // Two bindings share one Bluetooth device in different cases, one binding is paused, and one
    // device has a reach entry but no link reading. The expected list has one record per active
    // device, Bluetooth first in binding order, then one per usable TCP probe, ascending by key
    // with the "tcp:" prefix removed. A probe with "http" as its port appears under port 9100.
    // Venue printer ids attach only when connection type and address, including port, match, so
    // the 9101 probe gets no id.
    void bluetoothPrintersComeFirstOncePerDeviceThenNetworkPrintersInKeyOrder() {
        const AgentConfig config = agent(R"([
            {"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:FF", "bt_name": "again"}},
            {"activation": "paused", "printer": {"connection_type": "bluetooth", "bt_address": "11:22:33:44:55:66"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "66:55:44:33:22:11"}}])");
        const PrintRoutingConfig venue = routing(R"([
            {"id": "counter", "address": {"ip": "10.0.0.9", "port": 9100}},
            {"id": "kitchen-bt", "connection_type": "bluetooth", "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}},
            {"id": "kitchen-other-port", "address": {"ip": "10.0.0.5", "port": 9100}}])");
        QHash<QString, BluetoothLinkReading> links;
        links.insert(QStringLiteral("bt:AA:BB:CC:DD:EE:FF"), {BluetoothLinkStatus::ready, kSince, kLastOk});
        QHash<QString, LanPrinterReach> reach;
        reach.insert(QStringLiteral("tcp:10.0.0.9:9100"),
                     LanPrinterReach{.ok = true, .since = kSince, .lastOkAt = kLastOk});
        reach.insert(QStringLiteral("tcp:10.0.0.5:9101"),
                     LanPrinterReach{
                         .ok = false, .since = kSince, .message = QStringLiteral("refused"), .failures = 3});
        reach.insert(QStringLiteral("tcp:fe80::1:9100"), LanPrinterReach{.ok = true, .since = kSince});
        reach.insert(QStringLiteral("tcp:printer.local:http"), LanPrinterReach{.ok = false, .failures = 1});
        // A reach entry does not feed Bluetooth state: this device's record still reads "unknown".
        reach.insert(QStringLiteral("bt:66:55:44:33:22:11"), LanPrinterReach{.ok = true});

        const auto records = buildPrinterAvailability(links, config, reach, venue);

        const QList<PrinterAvailability> expected = {
            {.printerKey = QStringLiteral("bt:AA:BB:CC:DD:EE:FF"),
             .printerId = QStringLiteral("kitchen-bt"),
             .connectionType = PrinterConnectionType::bluetooth,
             .state = QStringLiteral("ok"),
             .since = kSince,
             .lastOkAt = kLastOk},
            {.printerKey = QStringLiteral("bt:66:55:44:33:22:11"),
             .connectionType = PrinterConnectionType::bluetooth,
             .state = QStringLiteral("unknown")},
            {.printerKey = QStringLiteral("10.0.0.5:9101"),
             .connectionType = PrinterConnectionType::network,
             .state = QStringLiteral("unreachable"),
             .since = kSince,
             .lastError = QStringLiteral("refused"),
             .consecutiveFailures = 3},
            {.printerKey = QStringLiteral("10.0.0.9:9100"),
             .printerId = QStringLiteral("counter"),
             .connectionType = PrinterConnectionType::network,
             .state = QStringLiteral("ok"),
             .since = kSince,
             .lastOkAt = kLastOk},
            {.printerKey = QStringLiteral("fe80::1:9100"),
             .connectionType = PrinterConnectionType::network,
             .state = QStringLiteral("ok"),
             .since = kSince},
            {.printerKey = QStringLiteral("printer.local:9100"),
             .connectionType = PrinterConnectionType::network,
             .state = QStringLiteral("unreachable"),
             .consecutiveFailures = 1},
        };
        QVERIFY(records);
        QCOMPARE(records->size(), expected.size());
        // The key is compared first so a misordered list fails on the key before the full record
        // comparison.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(records->at(i).printerKey, expected.at(i).printerKey);
            QCOMPARE(records->at(i), expected.at(i));
        }
    }
};

QTEST_GUILESS_MAIN(TestPrinterAvailability)
#include "tst_printer_availability.moc"
