#include "config/agent_config.h"
#include "data/api/dtos/heartbeat_response_dto.h"
#include "services/heartbeat/heartbeat_request_dto.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// 10:00 in Jakarta, so a body that forgot to convert to UTC shows.
const QDateTime kSince = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00+07:00"), Qt::ISODate);
const QDateTime kLastOk = QDateTime::fromString(QStringLiteral("2026-03-01T09:58:00.250Z"), Qt::ISODate);

const char kCapabilities[] =
    R"("capabilities":{"targeted_jobs":true,"lease_renew":true,"claim_token":true,"route_cache":1})";

QString text(const Json& json) {
    return QString::fromStdString(json.dump());
}

AgentConfig agent(const char* bindingsJson) {
    QList<PrinterBinding> bindings;
    for (Json element : Json::parse(bindingsJson)) {
        element["service_area_id"] = "1";
        bindings.append(PrinterBinding::fromJson(element));
    }
    return AgentConfig(AgentConfig::Fields{.agentId = QStringLiteral("a1"), .bindings = bindings});
}

// The answer as one line of text, so a table of answers reads at a glance.
QString summary(const HeartbeatResponseDto& answer) {
    QStringList parts;
    parts << (answer.diagnosticsEnabled ? QStringLiteral("on") : QStringLiteral("off"));
    parts << (answer.diagnosticsUntil ? answer.diagnosticsUntil->toUTC().toString(Qt::ISODate)
                                      : QStringLiteral("-"));
    parts << (answer.logRequestIds.isEmpty() ? QStringLiteral("-") : answer.logRequestIds.join(u','));
    parts << (answer.printConfigVersion ? QString::number(*answer.printConfigVersion) : QStringLiteral("-"));
    parts << (answer.appUpdate ? text(*answer.appUpdate) : QStringLiteral("-"));
    return parts.join(u' ');
}

} // namespace

Q_DECLARE_METATYPE(std::optional<std::chrono::milliseconds>)
Q_DECLARE_METATYPE(std::optional<QList<vostrel::PrinterAvailability>>)

class TestHeartbeatDtos : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void aFullReportKeepsTheDocumentedOrder() {
        BluetoothLinkReportDto link;
        link.address = QStringLiteral("AA:BB:CC:DD:EE:FF");
        link.name = QStringLiteral("Counter");
        link.status = BluetoothLinkStatus::reconnecting;
        link.since = kSince;
        link.lastOkAt = kLastOk;

        PrinterAvailability bluetooth;
        bluetooth.printerKey = QStringLiteral("a1:bt:AA:BB:CC:DD:EE:FF");
        bluetooth.printerId = QStringLiteral("12");
        bluetooth.connectionType = PrinterConnectionType::bluetooth;
        bluetooth.state = QStringLiteral("reconnecting");
        bluetooth.since = kSince;
        PrinterAvailability network;
        network.printerKey = QStringLiteral("10.0.0.5:9100");
        network.printerId = QStringLiteral("kitchen-2");
        network.state = QStringLiteral("unreachable");
        network.lastOkAt = kLastOk;
        network.lastError = QStringLiteral("Connection refused");
        network.consecutiveFailures = 2;

        const Json body = heartbeatRequestBody(std::chrono::milliseconds(1534), 3, 41, {link},
                                               std::optional<qint64>(7), QList{bluetooth, network});

        QCOMPARE(text(body),
                 QStringLiteral(R"({"loop_blocked_for_ms":1534,"app_patch":3,"app_build":41,)"
                                R"("bluetooth_link_state":[{"address":"AA:BB:CC:DD:EE:FF","name":"Counter",)"
                                R"("state":"reconnecting","since":"2026-03-01T03:00:00.000Z",)"
                                R"("last_ok_at":"2026-03-01T09:58:00.250Z"}],)") +
                     QLatin1String(kCapabilities) +
                     QStringLiteral(R"(,"print_config_version_seen":7,"printer_availability":[)"
                                    R"({"printer_key":"a1:bt:AA:BB:CC:DD:EE:FF","printer_id":12,)"
                                    R"("connection_type":"bluetooth","state":"reconnecting",)"
                                    R"("since":"2026-03-01T03:00:00.000Z"},)"
                                    R"({"printer_key":"10.0.0.5:9100","printer_id":"kitchen-2",)"
                                    R"("connection_type":"network","state":"unreachable",)"
                                    R"("last_ok_at":"2026-03-01T09:58:00.250Z",)"
                                    R"("last_error":"Connection refused","consecutive_failures":2}]})"));
    }

    void whatIsUnknownIsLeftOut_data() {
        QTest::addColumn<std::optional<std::chrono::milliseconds>>("blockedFor");
        QTest::addColumn<std::optional<QList<PrinterAvailability>>>("availability");
        QTest::addColumn<QString>("body");
        const QString capabilitiesOnly = u'{' + QLatin1String(kCapabilities) + u'}';
        QTest::newRow("no loop, nothing to report")
            << std::optional<std::chrono::milliseconds>() << std::optional<QList<PrinterAvailability>>()
            << capabilitiesOnly;
        QTest::newRow("an empty availability list")
            << std::optional<std::chrono::milliseconds>() << std::optional(QList<PrinterAvailability>())
            << capabilitiesOnly;
        QTest::newRow("a sleeping loop reports zero")
            << std::optional(std::chrono::milliseconds(0)) << std::optional<QList<PrinterAvailability>>()
            << QStringLiteral(R"({"loop_blocked_for_ms":0,)") + QLatin1String(kCapabilities) + u'}';
        QTest::newRow("a clock stepping back reports zero")
            << std::optional(std::chrono::milliseconds(-40)) << std::optional<QList<PrinterAvailability>>()
            << QStringLiteral(R"({"loop_blocked_for_ms":0,)") + QLatin1String(kCapabilities) + u'}';
    }

    void whatIsUnknownIsLeftOut() {
        QFETCH(std::optional<std::chrono::milliseconds>, blockedFor);
        QFETCH(std::optional<QList<PrinterAvailability>>, availability);
        QFETCH(QString, body);

        QCOMPARE(text(heartbeatRequestBody(blockedFor, std::nullopt, std::nullopt, {}, std::nullopt,
                                           availability)),
                 body);
    }

    void anAvailabilityRecordWritesOnlyWhatIsKnown() {
        PrinterAvailability record;
        record.printerKey = QStringLiteral("a1:usb:EPSON TM-T82");
        record.printerId = QString();
        record.connectionType = PrinterConnectionType::windowsUsb;
        record.state = QStringLiteral("ok");
        record.since = QDateTime();
        record.lastError = QString();

        QCOMPARE(
            text(PrinterAvailabilityReportDto{record}.toJson()),
            QStringLiteral(
                R"({"printer_key":"a1:usb:EPSON TM-T82","connection_type":"windows_usb","state":"ok"})"));
    }

    void linkReportsCoverTheActiveBluetoothPrinters() {
        const AgentConfig config = agent(R"([
            {"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:01", "bt_name": "Old name"}},
            {"printer": {"ip": "10.0.0.5"}},
            {"activation": "paused", "printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:03"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:02"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:01", "bt_name": "Counter"}}])");
        QHash<QString, BluetoothLinkReading> links;
        links.insert(QStringLiteral("bt:AA:BB:CC:DD:EE:01"), {BluetoothLinkStatus::ready, kSince, kLastOk});
        links.insert(QStringLiteral("bt:AA:BB:CC:DD:EE:03"), {BluetoothLinkStatus::unreachable, kSince, {}});

        Json reports = Json::array();
        for (const BluetoothLinkReportDto& report : bluetoothLinkReports(config, links)) {
            reports.push_back(report.toJson());
        }

        QCOMPARE(
            text(reports),
            QStringLiteral(R"([{"address":"AA:BB:CC:DD:EE:01","name":"Counter","state":"ready",)"
                           R"("since":"2026-03-01T03:00:00.000Z","last_ok_at":"2026-03-01T09:58:00.250Z"},)"
                           R"({"address":"aa:bb:cc:dd:ee:02","state":"unknown"}])"));
        QVERIFY(bluetoothLinkReports(agent("[]"), links).isEmpty());
    }

    void answersAreReadLeniently_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("read");
        const QString nothing = QStringLiteral("off - - - -");
        QTest::newRow("empty") << "{}" << nothing;
        QTest::newRow("not an object") << R"(["diagnostics"])" << nothing;
        QTest::newRow("null") << "null" << nothing;
        QTest::newRow("diagnostics on, no until") << R"({"diagnostics": {"enabled": true}})"
                                                  << "on - - - -";
        QTest::newRow("diagnostics on until a time")
            << R"({"diagnostics": {"enabled": true, "until": "2026-12-14T17:00:00+01:00"}})"
            << "on 2026-12-14T16:00:00Z - - -";
        QTest::newRow("an unreadable until") << R"({"diagnostics": {"enabled": true, "until": "in an hour"}})"
                                             << "on - - - -";
        QTest::newRow("enabled that is not JSON true")
            << R"({"diagnostics": {"enabled": "true"}})" << nothing;
        QTest::newRow("diagnostics not an object") << R"({"diagnostics": true})" << nothing;
        QTest::newRow("log requests without a usable uuid are skipped")
            << R"({"log_requests": [{"uuid": "lr-1"}, {"id": "lr-x"}, {"uuid": 5}, "lr-3", {"uuid": ""},
                                    {"uuid": "lr-2"}]})"
            << "off - lr-1,lr-2 - -";
        QTest::newRow("log requests not a list") << R"({"log_requests": {"uuid": "lr-1"}})" << nothing;
        QTest::newRow("version truncated") << R"({"print_config_version": 7.9})"
                                           << "off - - 7 -";
        QTest::newRow("version as text") << R"({"print_config_version": "8"})" << nothing;
        QTest::newRow("update plan") << R"({"app_update": {"mode": "auto", "release": {"build": 57}}})"
                                     << R"(off - - - {"mode":"auto","release":{"build":57}})";
        QTest::newRow("update plan not an object") << R"({"app_update": "auto"})" << nothing;
    }

    void answersAreReadLeniently() {
        QFETCH(QString, answer);
        QFETCH(QString, read);

        QCOMPARE(summary(HeartbeatResponseDto::fromJson(Json::parse(answer.toStdString()))), read);
    }
};

QTEST_GUILESS_MAIN(TestHeartbeatDtos)
#include "tst_heartbeat_dtos.moc"
