/*
 * Checks the data objects read from and written to the backend's JSON, with no network involved.
 * Each test passes hand-written JSON to a fromJson factory and compares fields, the toJson form
 * sent back to the server, or the toCacheJson form kept locally. The cases pin down how loose
 * input is coerced: numeric ids become strings, fractions are truncated, and non-true values read
 * as false. They also cover which defaults fill absent fields and which malformed shapes throw
 * MalformedDataError. Cache forms are parsed back to confirm they reproduce an equal record.
 */
#include "data/api/dtos/override_choice.h"
#include "data/api/dtos/print_job_record_dto.h"
#include "data/api/dtos/service_areas_dto.h"
#include "data/api/dtos/venue_printers_dto.h"
#include "shared/transport_errors.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

// A plain QObject test: none of these slots needs the simulated backend.
class TestApiDtos : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Prepares the shared test environment once, before any slot runs.
    void initTestCase() { test::initTestEnvironment(); }

    // The numeric service_area_id 12 becomes the string 12, and the port 9101.9 is truncated to
    // 9101, not rounded up.
    void venuePrinterBindingForms() {
        const auto binding =
            VenuePrinterBindingDto::fromJson(Json::parse(R"({"service_area_id":12,"ip":"10.0.0.5",
            "port":9101.9,"profile":"epson_tm_u","delivery_mode":"direct","http_port":8008,"mdns_hostname":"tm.local",
            "discovery_method":"mdns","updated_at":"2026-02-03T04:05:06Z","updated_by_agent_uuid":"a-1"})"));
        QCOMPARE(binding.serviceAreaId, QStringLiteral("12"));
        QCOMPARE(binding.port, 9101);
        // With delivery mode direct, the reachable port is http_port (8008), not port.
        QCOMPARE(binding.reachablePort(), 8008);
        // The server form writes the id back as a number, adds the default paper_width 80, and
        // leaves out delivery mode, http_port and the update stamps.
        QCOMPARE(binding.toJson().dump(),
                 std::string(R"({"service_area_id":12,"ip":"10.0.0.5","port":9101,)"
                             R"("paper_width":80,"profile":"epson_tm_u",)"
                             R"("mdns_hostname":"tm.local","discovery_method":"mdns"})"));
        // The cache form keeps every field, writes the id as a string, and writes the timestamp
        // with milliseconds.
        QCOMPARE(binding.toCacheJson().dump(),
                 std::string(R"({"service_area_id":"12","ip":"10.0.0.5","port":9101,"paper_width":80,)"
                             R"("profile":"epson_tm_u","delivery_mode":"direct","http_port":8008,)"
                             R"("mdns_hostname":"tm.local","discovery_method":"mdns",)"
                             R"("updated_at":"2026-02-03T04:05:06.000Z","updated_by_agent_uuid":"a-1"})"));
        // The cache form reads back to the same record.
        QCOMPARE(VenuePrinterBindingDto::fromJson(binding.toCacheJson()), binding);

        // Only an id is given. Port 9100, paper width 80, the default profile, unknown delivery
        // mode and manual discovery fill the rest, and a non-numeric id such as bar-2 stays a
        // string in the server form.
        const auto defaults = VenuePrinterBindingDto::fromJson(Json::parse(R"({"service_area_id":"bar-2"})"));
        QCOMPARE(defaults.port, 9100);
        QCOMPARE(defaults.paperWidth, 80);
        QCOMPARE(defaults.profile, PrinterProfile::epsonTmSeries);
        QCOMPARE(defaults.deliveryMode, PrintDeliveryMode::unknown);
        QCOMPARE(defaults.discoveryMethod, PrinterDiscoveryMethod::manual);
        QCOMPARE(defaults.reachablePort(), 9100);
        QCOMPARE(defaults.toJson()["service_area_id"], "bar-2");
        // Switching the copy to direct with no http_port makes the reachable port 80 instead of
        // 9100.
        auto direct = defaults;
        direct.deliveryMode = PrintDeliveryMode::direct;
        QCOMPARE(direct.reachablePort(), 80);
    }

    // Each roles fragment carries its own leading comma because it is spliced into the object
    // text. When roles is absent, is not an array, or names no known role, the cache form falls
    // back to both receipt and table_qr. Unknown names such as bar are dropped.
    void devicePrinterRoles_data() {
        QTest::addColumn<QByteArray>("roles");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("absent") << QByteArray() << QByteArray(R"(["receipt","table_qr"])");
        QTest::newRow("not a list") << QByteArray(R"(,"roles":"receipt")")
                                    << QByteArray(R"(["receipt","table_qr"])");
        QTest::newRow("unknown only")
            << QByteArray(R"(,"roles":["bar"])") << QByteArray(R"(["receipt","table_qr"])");
        QTest::newRow("one known, order kept by enum")
            << QByteArray(R"(,"roles":["bar","table_qr"])") << QByteArray(R"(["table_qr"])");
    }

    void devicePrinterRoles() {
        QFETCH(QByteArray, roles);
        QFETCH(QByteArray, written);
        const auto printer = DevicePrinter::fromJson(
            Json::parse(QByteArray(R"({"agent_uuid":"a")" + roles + "}").toStdString()));
        QCOMPARE(QByteArray::fromStdString(printer.toCacheJson()["roles"].dump()), written);
    }

    // online given as the string yes reads false, and service area id 3 is kept as text.
    // last_seen_at with a +07:00 offset is written back in UTC: seven hours earlier, which moves
    // it into the previous day, with milliseconds added.
    void devicePrinterCacheForm() {
        const auto printer =
            DevicePrinter::fromJson(Json::parse(R"({"agent_uuid":"a-2","device_name":"Bar tablet",
            "platform":"android","online":"yes","service_area_id":3,"service_area_name":"Bar","label":"BT-58",
            "connection_type":"bluetooth","roles":["receipt"],"last_seen_at":"2026-02-03T04:05:06+07:00"})"));
        QCOMPARE(printer.platform, AgentPlatform::android);
        QVERIFY(!printer.online); // only JSON true
        QCOMPARE(printer.toCacheJson().dump(),
                 std::string(
                     R"({"agent_uuid":"a-2","device_name":"Bar tablet","platform":"android","online":false,)"
                     R"("service_area_id":"3","service_area_name":"Bar","label":"BT-58",)"
                     R"("connection_type":"bluetooth","roles":["receipt"],)"
                     R"("last_seen_at":"2026-02-02T21:05:06.000Z"})"));
        // Parsing the cache form again yields an equal printer, so the normalised values survive a
        // round trip.
        QCOMPARE(DevicePrinter::fromJson(printer.toCacheJson()), printer);
    }

    // Only usable entries are kept. device_printers drops 5 and y, leaving one; image_urls drops
    // the empty string but turns 7 into the text 7; interval_seconds 9.5 truncates to 9. Absent
    // mode and transition default to off and fade.
    void venuePrintersAnswer() {
        const auto answer = VenuePrintersResponseDto::fromJson(Json::parse(R"({"bindings":[{"ip":"1.1.1.1"}],
            "device_printers":[{"agent_uuid":"x"}, 5, "y"],
            "secondary_display":{"uses_imin":true,"image_urls":["a.png","",7],"interval_seconds":9.5}})"));
        QCOMPARE(answer.bindings.size(), 1);
        QCOMPARE(answer.devicePrinters.size(), 1);
        QVERIFY(answer.secondaryDisplay.has_value());
        QCOMPARE(answer.secondaryDisplay->mode, QStringLiteral("off"));
        QCOMPARE(answer.secondaryDisplay->transition, QStringLiteral("fade"));
        QCOMPARE(answer.secondaryDisplay->imageUrls,
                 QStringList({QStringLiteral("a.png"), QStringLiteral("7")}));
        QCOMPARE(answer.secondaryDisplay->intervalSeconds, 9);
        QCOMPARE(answer.secondaryDisplay->customerDisplayUrl, QString());
        // A missing secondary_display stays empty rather than defaulted. A top-level array in
        // place of an object throws.
        QVERIFY(!VenuePrintersResponseDto::fromJson(Json::object()).secondaryDisplay);
        QVERIFY_THROWS_EXCEPTION(MalformedDataError, VenuePrintersResponseDto::fromJson(Json::array()));
    }

    // Area id 4 becomes text, and the area given only an id gets an empty name. pos_pin_length 6.0
    // reads as 6, yet cashier_print_stations_enabled given as the number 1 reads as false.
    void serviceAreas() {
        const auto answer = ServiceAreasResponseDto::fromJson(Json::parse(R"({"service_areas":[
            {"id":4,"name":"Patio","uuid":"u-4","type":"operational","delivery_mode":"agent"},{"id":"5"}],
            "venue":{"pos_pin_length":6.0,"cashier_print_stations_enabled":1}})"));
        QCOMPARE(answer.serviceAreas.size(), 2);
        QCOMPARE(answer.serviceAreas[0].id, QStringLiteral("4"));
        QCOMPARE(answer.serviceAreas[0].type, QStringLiteral("operational"));
        QCOMPARE(answer.serviceAreas[0].deliveryMode, PrintDeliveryMode::agent);
        QCOMPARE(answer.serviceAreas[1].name, QString());
        QCOMPARE(answer.posPinLength, 6);
        QVERIFY(!answer.cashierPrintStationsEnabled);
        QCOMPARE(ServiceAreasResponseDto::fromJson(Json::object()).serviceAreas.size(), 0);
        QCOMPARE(ServiceAreasResponseDto::fromJson(Json::object()).posPinLength, std::nullopt);
        // A uuid given as a number throws, although a numeric id is accepted.
        QVERIFY_THROWS_EXCEPTION(MalformedDataError,
                                 ServiceAreaDto::fromJson(Json::parse(R"({"id":1,"uuid":9})")));
    }

    // Stale ids come from stale_service_area_ids when that list is present: numbers become text,
    // empty strings and null are dropped, and skipped entries are ignored. Otherwise they come
    // from skipped entries whose reason is removed, so not_agent_mode and gone do not count.
    void registrationStaleIds_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("stale");
        QTest::newRow("named by the backend")
            << QByteArray(R"({"registered":[{"id":1}],"skipped":[{"id":2,"reason":"removed"}],
                            "stale_service_area_ids":[3,"",null,"4"]})")
            << QStringList{QStringLiteral("3"), QStringLiteral("4")};
        QTest::newRow("from skipped areas that were removed")
            << QByteArray(R"({"skipped":[{"id":2,"reason":"removed"},{"id":5,"reason":"not_agent_mode"},
                            {"id":6,"reason":"gone"}]})")
            << QStringList{QStringLiteral("2")};
        QTest::newRow("nothing") << QByteArray("{}") << QStringList{};
    }

    void registrationStaleIds() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, stale);
        QCOMPARE(RegisterAreasResponseDto::fromJson(Json::parse(answer.toStdString())).staleServiceAreaIds,
                 stale);
    }

    // The second id, 23 digits long, does not appear in the output; only 1 does. The printer's
    // roles, key, address and profile pass through, connection_type defaults to network and
    // paper_width to 80. A capabilities block that the caller never set is added at the end.
    void registrationRequestFromConfigPrinters() {
        RegisterAreasRequestDto request;
        request.serviceAreaIds = {QStringLiteral("1"), QStringLiteral("99999999999999999999999")};
        AreaPrinter printer;
        printer.label = QStringLiteral("192.168.1.9:9100");
        printer.roles = {PrintRole::receipt};
        printer.printerKey = QStringLiteral("192.168.1.9:9100");
        printer.address = Json{{"ip", "192.168.1.9"}, {"port", 9100}};
        printer.profile = QStringLiteral("epson_tm");
        request.areaPrinters.insert(QStringLiteral("1"), {printer});
        QCOMPARE(
            request.toJson().dump(),
            std::string(
                R"({"service_area_ids":[1],"area_printers":{"1":[{"label":"192.168.1.9:9100",)"
                R"("connection_type":"network","roles":["receipt"],"printer_key":"192.168.1.9:9100",)"
                R"("address":{"ip":"192.168.1.9","port":9100},"paper_width":80,"profile":"epson_tm"}]},)"
                R"("capabilities":{"targeted_jobs":true,"lease_renew":true,"claim_token":true,"route_cache":1}})"));
    }

    // A numeric-looking area id and printer id are written as JSON numbers. A non-numeric area id
    // stays a string, and a missing printer id becomes null.
    void overrideChoice() {
        QCOMPARE(OverrideChoice({QStringLiteral("12"), QStringLiteral("receipt"), QStringLiteral("7")})
                     .toJson()
                     .dump(),
                 std::string(R"({"service_area_id":12,"role":"receipt","printer_id":7})"));
        QCOMPARE(
            OverrideChoice({QStringLiteral("bar"), QStringLiteral("table_qr"), std::nullopt}).toJson().dump(),
            std::string(R"({"service_area_id":"bar","role":"table_qr","printer_id":null})"));
    }

    // attempts 2.7 truncates to 2, and failed_at given as a number yields no time at all. The
    // title prefers the order number, and the subtitle is the label.
    void jobHistoryRecords() {
        const auto printed =
            PrintJobRecordDto::fromJson(Json::parse(R"({"uuid":"j","type":"print","status":"printed",
            "printed_offline":true,"order_number":"A-12","label":"Table 4","attempts":2.7,
            "printed_at":"2026-02-03T04:05:06Z","failed_at":12})"));
        QVERIFY(printed.isPrinted());
        QVERIFY(printed.printedOffline);
        QCOMPARE(printed.attempts, 2);
        QCOMPARE(printed.title(), QStringLiteral("A-12"));
        QCOMPARE(printed.subtitle(), QStringLiteral("Table 4"));
        // printedAt holds the same instant as the UTC text, but is kept in local time.
        QCOMPARE(printed.printedAt->toUTC(), QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC));
        QCOMPARE(printed.printedAt->timeSpec(), Qt::LocalTime);
        QCOMPARE(printed.failedAt, std::nullopt);

        // With no order number, the label becomes the title and there is no subtitle. Both pending
        // and claimed count as waiting.
        const auto waiting =
            PrintJobRecordDto::fromJson(Json::parse(R"({"status":"pending","label":"Bar"})"));
        QVERIFY(waiting.isWaiting());
        QCOMPARE(waiting.title(), QStringLiteral("Bar"));
        QCOMPARE(waiting.subtitle(), std::nullopt);
        QVERIFY(PrintJobRecordDto::fromJson(Json::parse(R"({"status":"claimed"})")).isWaiting());
        // An empty order number with no label falls back to the title Print job, and missing
        // attempts reads as 0.
        const auto bare =
            PrintJobRecordDto::fromJson(Json::parse(R"({"status":"failed","order_number":""})"));
        QVERIFY(bare.isFailed());
        QCOMPARE(bare.title(), QStringLiteral("Print job"));
        QCOMPARE(bare.attempts, 0);
    }
};

QTEST_GUILESS_MAIN(TestApiDtos)
#include "tst_api_dtos.moc"
