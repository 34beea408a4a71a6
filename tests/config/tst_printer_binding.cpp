// The printer records' JSON forms and the values derived from them.
#include "config/config_decode_exception.h"
#include "config/printer_binding.h"
#include "config/printer_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <ctime>

using namespace vostrel;
using Json = nlohmann::ordered_json;

// Registers PrinterConfig with the meta-type system so printerNamesAndAddresses_data can declare
// it as a data column and printerNamesAndAddresses can QFETCH it.
Q_DECLARE_METATYPE(vostrel::PrinterConfig)

namespace {

// Converts the text to a UTF-8 std::string and parses it as ordered JSON. Malformed text throws
// the library's parse error, which would fail a test that expects a ConfigDecodeException.
Json parse(const QString& text) {
    return Json::parse(text.toStdString());
}

// Serializes compactly, with no spaces. Because Json is ordered_json, keys come out in insertion
// order, and the key-order comparisons in this file rely on that.
QString dump(const Json& json) {
    return QString::fromStdString(json.dump());
}

// Parses ISO text with milliseconds and converts it to local time, so expected values match the
// local-time QDateTimes that decoding produces. With TZ fixed to +07:00, a time written as 03:00Z
// becomes 10:00 local.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toLocalTime();
}

// Parses and decodes in one step, for rows that must decode successfully. A ConfigDecodeException
// escapes and fails the calling test.
PrinterBinding bindingFrom(const char* json) {
    return PrinterBinding::fromJson(Json::parse(json));
}

} // namespace

// Tests PrinterConfig and PrinterBinding: their JSON encoding and decoding, how odd stored input
// is tolerated, and the keys, labels, ids and copies derived from them.
class TestPrinterBinding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        // Stored times carry the PC's UTC offset; fix it so the expected texts are stable.
        qputenv("TZ", "Asia/Jakarta");
        // tzset makes the C runtime reread TZ right after qputenv. Without it, local-time
        // conversions could still use the machine's zone and the expected offsets would not match.
        tzset();
    }

    // The default config must write all twelve keys in a fixed order. Unset optional strings are
    // written as null rather than left out.
    void printerJsonHasEveryKeyInOrderWithNulls() {
        QCOMPARE(
            dump(PrinterConfig().toJson()),
            QStringLiteral(
                R"({"ip":"","port":9100,"paper_width":80,"profile":"epson_tm","mdns_hostname":null,)"
                R"("discovery_method":"manual","cash_drawer_pin":"pin2","connection_type":"network",)"
                R"("bt_address":null,"bt_name":null,"windows_printer_name":null,"qr_print_mode":"raster"})"));

        // Every field has a non-default value, so the round trip below catches a field that either
        // toJson or fromJson drops.
        const PrinterConfig full({.ip = QStringLiteral("10.0.0.7"),
                                  .port = 9101,
                                  .paperWidth = 58,
                                  .profile = PrinterProfile::iwareGeneric,
                                  .mdnsHostname = QStringLiteral("tm-m30.local"),
                                  .discoveryMethod = PrinterDiscoveryMethod::bluetoothPaired,
                                  .cashDrawerPin = CashDrawerPin::pin5,
                                  .connectionType = PrinterConnectionType::bluetooth,
                                  .btAddress = QStringLiteral("aa:bb:cc:dd:ee:ff"),
                                  .btName = QStringLiteral("Bar"),
                                  .windowsPrinterName = QStringLiteral("EPSON"),
                                  .qrPrintMode = QrPrintMode::native});
        // Decoding what was encoded must give back an equal config.
        QCOMPARE(PrinterConfig::fromJson(full.toJson()), full);
    }

    // Each row pairs stored JSON with the canonical JSON it must re-encode to. Comparing dumps
    // rather than objects makes a mismatch show the differing keys.
    void printerReadsMissingOrOddMembersAsDefaults_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Fields uses designated initializers, so any field not named keeps its default. For
        // example, expect({}) is exactly the default config's JSON.
        const auto expect = [](PrinterConfig::Fields fields) {
            return dump(PrinterConfig(fields).toJson());
        };

        QTest::newRow("empty object") << "{}" << expect({});
        QTest::newRow("no port") << R"({"ip":"10.0.0.5"})" << expect({.ip = QStringLiteral("10.0.0.5")});
        // Fractions are truncated, not rounded: 9100.9 reads as 9100 and 58.7 as 58.
        QTest::newRow("fractional numbers truncate")
            << R"({"port":9100.9,"paper_width":58.7})" << expect({.port = 9100, .paperWidth = 58});
        // A number written as a string, such as "9101", is not converted. Members of the wrong
        // JSON type fall back to their defaults instead of throwing.
        QTest::newRow("wrong types read as defaults")
            << R"({"ip":5,"port":"9101","mdns_hostname":7,"bt_name":false})" << expect({});
        // 1e12 is outside int range, so port falls back to its default of 9100 rather than
        // wrapping or saturating.
        QTest::newRow("number too large for an int") << R"({"port":1e12})" << expect({});
        // Each unrecognised enum string decodes to that enum's default value rather than causing
        // an error.
        QTest::newRow("unknown wire strings")
            << R"({"profile":"star","discovery_method":"x","cash_drawer_pin":"pin9","connection_type":"usb",)"
               R"("qr_print_mode":"vector"})"
            << expect({});
        // The counterpart to the row above: recognised wire strings map to their enumerators, and
        // a Windows printer name is kept.
        QTest::newRow("known wire strings")
            << R"({"profile":"epson_tm_u","discovery_method":"windows_installed","connection_type":"windows_usb",)"
               R"("windows_printer_name":"POS-80","qr_print_mode":"native"})"
            << expect({.profile = PrinterProfile::epsonTmU,
                       .discoveryMethod = PrinterDiscoveryMethod::windowsInstalled,
                       .connectionType = PrinterConnectionType::windowsUsb,
                       .windowsPrinterName = QStringLiteral("POS-80"),
                       .qrPrintMode = QrPrintMode::native});
    }

    // Decodes the stored text and re-encodes it. fromJson must not throw for any row, even the
    // wrong-type ones.
    void printerReadsMissingOrOddMembersAsDefaults() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(dump(PrinterConfig::fromJson(parse(stored)).toJson()), expected);
    }

    // deviceKey and serverKey start with a prefix for the connection type (tcp:, bt: or usb:).
    // serverAddress is a JSON object that holds only the members that type uses.
    void printerNamesAndAddresses_data() {
        QTest::addColumn<PrinterConfig>("printer");
        QTest::addColumn<QString>("deviceKey");
        QTest::addColumn<QString>("displayTarget");
        QTest::addColumn<QString>("serverKey");
        QTest::addColumn<QString>("serverAddress");

        // The default port 9100 is filled in for the keys, the label and the address.
        QTest::newRow("network") << PrinterConfig({.ip = QStringLiteral("10.0.0.5")}) << "tcp:10.0.0.5:9100"
                                 << "10.0.0.5:9100"
                                 << "10.0.0.5:9100"
                                 << R"({"ip":"10.0.0.5","port":9100})";
        // The mDNS hostname is added to the server address object but never to the keys or the
        // label.
        QTest::newRow("network with mDNS name")
            << PrinterConfig({.ip = QStringLiteral("10.0.0.5"),
                              .port = 9101,
                              .mdnsHostname = QStringLiteral("tm.local")})
            << "tcp:10.0.0.5:9101"
            << "10.0.0.5:9101"
            << "10.0.0.5:9101"
            << R"({"ip":"10.0.0.5","port":9101,"mdns_hostname":"tm.local"})";
        // An empty ip still gives keys with an empty host part, "tcp::9100" and ":9100". Only the
        // display label switches to a placeholder.
        QTest::newRow("network without address") << PrinterConfig() << "tcp::9100"
                                                 << "no address set"
                                                 << ":9100"
                                                 << R"({"ip":"","port":9100})";
        // Both keys upper-case the Bluetooth address, while the label and the server address keep
        // it as written. The label is "name (address)".
        QTest::newRow("bluetooth") << PrinterConfig({.connectionType = PrinterConnectionType::bluetooth,
                                                     .btAddress = QStringLiteral("aa:bb:cc:dd:ee:ff"),
                                                     .btName = QStringLiteral("Kitchen")})
                                   << "bt:AA:BB:CC:DD:EE:FF"
                                   << "Kitchen (aa:bb:cc:dd:ee:ff)"
                                   << "bt:AA:BB:CC:DD:EE:FF"
                                   << R"({"bt_address":"aa:bb:cc:dd:ee:ff","bt_name":"Kitchen"})";
        // The ip is ignored once the connection is Bluetooth. A name set to an empty QString is
        // written as "", but the unset address is written as null. The label falls back to a
        // generic text with a dash.
        QTest::newRow("bluetooth without address or name")
            << PrinterConfig({.ip = QStringLiteral("10.0.0.5"),
                              .connectionType = PrinterConnectionType::bluetooth,
                              .btName = QString()})
            << "bt:"
            << "Bluetooth printer (—)"
            << "bt:"
            << R"({"bt_address":null,"bt_name":""})";
        // For Windows USB only serverKey inserts the agent id between the prefix and the printer
        // name; deviceKey does not.
        QTest::newRow("windows usb") << PrinterConfig({.ip = QStringLiteral("10.0.0.5"),
                                                       .connectionType = PrinterConnectionType::windowsUsb,
                                                       .windowsPrinterName = QStringLiteral("EPSON TM-T82")})
                                     << "usb:EPSON TM-T82"
                                     << "EPSON TM-T82 (Windows USB)"
                                     << "usb:agent-7:EPSON TM-T82"
                                     << R"({"windows_printer_name":"EPSON TM-T82"})";
        // With an empty printer name both keys end in a colon, and the label reports that no
        // printer is selected.
        QTest::newRow("windows usb without printer")
            << PrinterConfig(
                   {.connectionType = PrinterConnectionType::windowsUsb, .windowsPrinterName = QString()})
            << "usb:"
            << "no Windows printer selected"
            << "usb:agent-7:"
            << R"({"windows_printer_name":""})";
    }

    // Checks all four derived values for each row. In these rows the agent id only changes the
    // Windows USB server keys.
    void printerNamesAndAddresses() {
        QFETCH(PrinterConfig, printer);
        QFETCH(QString, deviceKey);
        QFETCH(QString, displayTarget);
        QFETCH(QString, serverKey);
        QFETCH(QString, serverAddress);
        QCOMPARE(printer.deviceKey(), deviceKey);
        QCOMPARE(printer.displayTarget(), displayTarget);
        QCOMPARE(printerServerKey(printer, QStringLiteral("agent-7")), serverKey);
        QCOMPARE(dump(printerServerAddress(printer)), serverAddress);
    }

    // In these cases canSelfHeal is true only with a non-empty mDNS hostname. A width of 58 maps
    // to mm58, and a width of 76 maps to mm80.
    void printerSmallDerivedValuesAndCopy() {
        QVERIFY(!PrinterConfig({.mdnsHostname = QString()}).canSelfHeal());
        QVERIFY(PrinterConfig({.mdnsHostname = QStringLiteral("tm.local")}).canSelfHeal());
        QCOMPARE(PrinterConfig({.paperWidth = 58}).paperWidthEnum(), PaperWidthMillimeters::mm58);
        QCOMPARE(PrinterConfig({.paperWidth = 76}).paperWidthEnum(), PaperWidthMillimeters::mm80);

        const PrinterConfig original({.ip = QStringLiteral("10.0.0.5"),
                                      .port = 9101,
                                      .mdnsHostname = QStringLiteral("tm.local"),
                                      .qrPrintMode = QrPrintMode::native});
        // copyWith replaces only the fields it is given. Copying the ip back on the next lines
        // must restore equality, which shows that port, hostname and QR mode survived both copies.
        const PrinterConfig moved = original.copyWith({.ip = QStringLiteral("10.0.0.9")});
        QCOMPARE(moved.ip(), QStringLiteral("10.0.0.9"));
        QCOMPARE(moved.copyWith({.ip = QStringLiteral("10.0.0.5")}), original);
    }

    // Checks the binding key order: id, area id, area name, nested printer, then times,
    // activation, roles and service_area_type. Times are written in local time with milliseconds
    // and an offset, so a server time given as 03:00Z comes out as 10:00:00.000+07:00. An unset
    // pushed_at is written as null.
    void bindingJsonHasEveryKeyInOrder() {
        const PrinterBinding binding({.id = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                      .serviceAreaId = QStringLiteral("42"),
                                      .serviceAreaName = QStringLiteral("Bar"),
                                      .localUpdatedAt = at("2024-05-01T10:00:00.250+07:00"),
                                      .activation = BindingActivation::paused,
                                      .serverUpdatedAt = at("2024-05-01T03:00:00Z"),
                                      .roles = {PrintRole::tableQr},
                                      .serviceAreaKind = ServiceAreaKind::cashier});
        // The expected printer part comes from PrinterConfig's own encoding, so this comparison
        // checks only the binding-level keys.
        const QString printer = dump(PrinterConfig().toJson());
        QCOMPARE(
            dump(binding.toJson()),
            QStringLiteral(R"({"id":"0123456789abcdef0123456789abcdef","service_area_id":"42",)"
                           R"("service_area_name":"Bar","printer":)") +
                printer +
                QStringLiteral(R"(,"local_updated_at":"2024-05-01T10:00:00.250+07:00","activation":"paused",)"
                               R"("pushed_at":null,"server_updated_at":"2024-05-01T10:00:00.000+07:00",)"
                               R"("roles":["table_qr"],"service_area_type":"cashier"})"));
        // A binding with every field set must decode back to an equal binding.
        QCOMPARE(PrinterBinding::fromJson(binding.toJson()), binding);
    }

    // A roles member that is missing, empty, not an array or made only of unknown entries decodes
    // to both roles. Otherwise non-string and unknown entries are dropped, and roles are written
    // as receipt then table_qr with no repeats.
    void bindingRoles_data() {
        QTest::addColumn<QString>("storedRoles");
        QTest::addColumn<QString>("writtenRoles");
        const QString both = QStringLiteral(R"(["receipt","table_qr"])");
        // A null QString marks a row with no roles key at all, which is a different case from the
        // empty array.
        QTest::newRow("absent") << QString() << both;
        QTest::newRow("empty") << "[]" << both;
        QTest::newRow("only unknown") << R"(["kitchen","bar"])" << both;
        QTest::newRow("not an array") << R"("receipt")" << both;
        QTest::newRow("table qr only") << R"(["table_qr"])"
                                       << R"(["table_qr"])";
        QTest::newRow("unknown and odd entries dropped") << R"([5,"kitchen","receipt",null])"
                                                         << R"(["receipt"])";
        // Repeats and reversed order collapse to each known role once, in the fixed order.
        QTest::newRow("written in fixed order without repeats")
            << R"(["table_qr","receipt","table_qr"])" << both;
    }

    void bindingRoles() {
        QFETCH(QString, storedRoles);
        QFETCH(QString, writtenRoles);
        // The smallest binding that decodes: a string service_area_id and an object printer, the
        // two members the next test shows are required.
        Json stored = Json::parse(R"({"service_area_id":"1","printer":{}})");
        if (!storedRoles.isNull()) {
            stored["roles"] = parse(storedRoles);
        }
        QCOMPARE(dump(PrinterBinding::fromJson(stored).toJson()["roles"]), writtenRoles);
    }

    // Each row must make fromJson throw: area id missing or not a string, printer missing or not
    // an object, or a top level that is not an object.
    void bindingNeedsAreaAndPrinter_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("no service_area_id") << R"({"printer":{}})";
        QTest::newRow("numeric service_area_id") << R"({"service_area_id":7,"printer":{}})";
        QTest::newRow("no printer") << R"({"service_area_id":"1"})";
        QTest::newRow("printer not an object") << R"({"service_area_id":"1","printer":"10.0.0.5"})";
        QTest::newRow("not an object") << R"(["1"])";
    }

    void bindingNeedsAreaAndPrinter() {
        QFETCH(QString, stored);
        // Checks for ConfigDecodeException specifically, so any other exception, including a JSON
        // parse error, fails the row.
        QVERIFY_THROWS_EXCEPTION(ConfigDecodeException, PrinterBinding::fromJson(parse(stored)));
    }

    // If local_updated_at is missing, empty or unparseable, it becomes the epoch in local time and
    // pushed_at becomes absent. Text with no offset is read as local time, and digits beyond
    // milliseconds are truncated, so .123456 becomes .123. A space instead of T is accepted.
    // Explicit offsets are converted, so 03:00Z and 04:00+01:00 both become 10:00+07:00.
    void bindingTimes_data() {
        QTest::addColumn<QString>("localUpdatedAt");
        QTest::addColumn<QString>("pushedAt");
        QTest::addColumn<QDateTime>("expectedLocal");
        QTest::addColumn<QDateTime>("expectedPushed");
        // Built in local time because bindingTimes also checks the spec of the decoded value.
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
        // A null localUpdatedAt means neither time key is written. Only that column is tested
        // before writing.
        QTest::newRow("missing") << QString() << QString() << epoch << QDateTime();
        QTest::newRow("empty text") << ""
                                    << "" << epoch << QDateTime();
        QTest::newRow("unparseable") << "yesterday"
                                     << "2024-13-40T99:00:00" << epoch << QDateTime();
        QTest::newRow("earlier installs wrote local time without offset")
            << "2024-05-01T10:00:00.123456"
            << "2024-05-01 10:00:00" << at("2024-05-01T10:00:00.123+07:00")
            << at("2024-05-01T10:00:00+07:00");
        QTest::newRow("utc from the backend")
            << "2024-05-01T03:00:00Z"
            << "2024-05-01T04:00:00+01:00" << at("2024-05-01T10:00:00+07:00")
            << at("2024-05-01T10:00:00+07:00");
    }

    void bindingTimes() {
        QFETCH(QString, localUpdatedAt);
        QFETCH(QString, pushedAt);
        QFETCH(QDateTime, expectedLocal);
        QFETCH(QDateTime, expectedPushed);
        Json stored = Json::parse(R"({"service_area_id":"1","printer":{}})");
        if (!localUpdatedAt.isNull()) {
            stored["local_updated_at"] = localUpdatedAt.toStdString();
            stored["pushed_at"] = pushedAt.toStdString();
        }
        const PrinterBinding binding = PrinterBinding::fromJson(stored);
        QCOMPARE(binding.localUpdatedAt(), expectedLocal);
        // QDateTime equality compares instants, so the spec is checked separately to make sure the
        // decoded time is in local time and not UTC or a fixed offset.
        QCOMPARE(binding.localUpdatedAt().timeSpec(), Qt::LocalTime);
        QCOMPARE(binding.pushedAt().value_or(QDateTime()), expectedPushed);
        // server_updated_at never appears in these stored objects, so decoding must leave it
        // absent.
        QVERIFY(!binding.serverUpdatedAt().has_value());
    }

    // An unknown activation such as "stopped" reads as active, an unknown area type such as "bar"
    // reads as unknown, and a missing name reads as empty.
    void bindingDefaultsAndGeneratedId() {
        const PrinterBinding binding =
            bindingFrom(R"({"service_area_id":"1","printer":{},"activation":"stopped",)"
                        R"("service_area_type":"bar"})");
        QCOMPARE(binding.activation(), BindingActivation::active);
        QCOMPARE(binding.serviceAreaKind(), ServiceAreaKind::unknown);
        QCOMPARE(binding.serviceAreaName(), QString());

        // A missing id is replaced by 32 lower-case hex digits. An empty id also gets a newly
        // generated one, which must differ from the first. A non-empty id is kept as written.
        const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY2(hex32.match(binding.id()).hasMatch(), qPrintable(binding.id()));
        QVERIFY(bindingFrom(R"({"id":"","service_area_id":"1","printer":{}})").id() != binding.id());
        QCOMPARE(bindingFrom(R"({"id":"kept","service_area_id":"1","printer":{}})").id(),
                 QStringLiteral("kept"));
        QVERIFY(hex32.match(generateBindingId()).hasMatch());
    }

    // Fields not passed to copyWith keep their values: id, area id and name, roles and kind.
    // Fields that are passed, including both optional times, are replaced. An empty copyWith must
    // return an equal binding.
    void bindingCopyKeepsIdentityAreaAndRoles() {
        const PrinterBinding original({.id = QStringLiteral("b1"),
                                       .serviceAreaId = QStringLiteral("42"),
                                       .serviceAreaName = QStringLiteral("Bar"),
                                       .roles = {PrintRole::receipt},
                                       .serviceAreaKind = ServiceAreaKind::cashier});
        const QDateTime now = at("2024-05-01T10:00:00+07:00");
        const PrinterBinding changed =
            original.copyWith({.activation = BindingActivation::paused,
                               .localUpdatedAt = now,
                               .printer = PrinterConfig({.ip = QStringLiteral("10.0.0.9")}),
                               .pushedAt = now,
                               .serverUpdatedAt = now});
        QCOMPARE(changed.id(), original.id());
        QCOMPARE(changed.serviceAreaId(), original.serviceAreaId());
        QCOMPARE(changed.serviceAreaName(), original.serviceAreaName());
        QCOMPARE(changed.roles(), original.roles());
        QCOMPARE(changed.serviceAreaKind(), original.serviceAreaKind());
        QCOMPARE(changed.activation(), BindingActivation::paused);
        QCOMPARE(changed.printer().ip(), QStringLiteral("10.0.0.9"));
        QCOMPARE(changed.localUpdatedAt(), now);
        QCOMPARE(changed.pushedAt(), std::optional<QDateTime>(now));
        QCOMPARE(changed.serverUpdatedAt(), std::optional<QDateTime>(now));
        QCOMPARE(changed.copyWith({}), changed);
    }
};

// Generates a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPrinterBinding)
#include "tst_printer_binding.moc"
