/*
 * Exercises PrintRouteResolver against one fixed venue routing config and small JSON snippets. It
 * covers route resolution through per-agent overrides, global routes and receipt inheritance, role
 * selection, matching venue printer specs to local printer configs, deciding whether this agent
 * can drive a printer itself, merging network printer settings, and listing override candidates.
 * Helper functions parse JSON into VenuePrinterSpec, PrinterConfig and PrinterBinding values. Most
 * tests are data-driven: each row added in a _data slot runs once through the slot of the same
 * name. Link status is faked with a lambda that answers for a single Bluetooth device key.
 */
#include "models/print_routing_config.h"
#include "services/printing/print_route_resolver.h"
#include "services/printing/venue_printer_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// The agent the resolver is asked about in every call. Routes with agent_id a1 are its overrides,
// and "a2" is used wherever another agent is needed.
const QString kAgent = QStringLiteral("a1");
// The only key the fake link lookup answers for. The "unreachable link" row passes only if
// localDrive asks for exactly this upper-case key, even though kBtBinding stores the address in
// lower case.
const QString kLinkKey = QStringLiteral("bt:AA:BB:CC:DD:EE:FF");

// Parses with nlohmann, so malformed JSON throws and fails the running test instead of yielding a
// default spec.
VenuePrinterSpec spec(const QByteArray& json) {
    return VenuePrinterSpec::fromJson(Json::parse(json.constData()));
}

// Parses a flat PrinterConfig object, as found under a binding's "printer" key and in the expected
// merge results.
PrinterConfig printer(const QByteArray& json) {
    return PrinterConfig::fromJson(Json::parse(json.constData()));
}

// Each element: {"printer": {...}} with an optional "activation" and "service_area_id".
QList<PrinterBinding> bindings(const QByteArray& json) {
    QList<PrinterBinding> list;
    // The element is taken by value so the insertion edits a copy rather than the temporary parsed
    // array.
    for (Json element : Json::parse(json.constData())) {
        if (!element.contains("service_area_id")) {
            element["service_area_id"] = "1";
        }
        list.append(PrinterBinding::fromJson(element));
    }
    return list;
}

// Printer "99" is named by routes but no longer exists.
const char* const kVenue = R"({
    "version": 3, "enabled": true,
    "printers": [
        {"id": "p1", "label": "Counter", "address": {"ip": "10.0.0.5"}},
        {"id": "p2", "label": "Bar", "address": {"ip": "10.0.0.6"}},
        {"id": "p3", "label": "Kitchen", "connection_type": "bluetooth",
         "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}}],
    "routes": [
        {"service_area_id": 1, "role": "receipt", "printer_id": "p1", "backup_printer_id": "p2"},
        {"service_area_id": 1, "role": "receipt", "scope": "device", "agent_id": "a1", "printer_id": "p2"},
        {"service_area_id": 1, "role": "table_qr", "scope": "device", "agent_id": "a1", "printer_id": "99"},
        {"service_area_id": 2, "role": "receipt", "scope": "device", "agent_id": "a1", "printer_id": "99"},
        {"service_area_id": 2, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 3, "role": "receipt", "printer_id": "99"},
        {"service_area_id": 4, "role": "docket", "printer_id": "p3"},
        {"service_area_id": 4, "role": "docket", "scope": "device", "agent_id": "a1", "printer_id": "p2"},
        {"service_area_id": 5, "role": "table_qr", "printer_id": "p3"},
        {"service_area_id": 5, "role": "table_qr", "scope": "device", "agent_id": "a1", "printer_id": "p2"},
        {"service_area_id": 5, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 6, "role": "table_qr", "printer_id": "99"},
        {"service_area_id": 6, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 7, "role": "receipt", "printer_id": "p1"},
        {"service_area_id": 7, "role": "receipt", "printer_id": "p2"},
        {"service_area_id": 8, "role": "docket", "printer_id": "p3"},
        {"service_area_id": 8, "role": "receipt", "printer_id": "p1"}]})";

// Parsed afresh on each call, so no test can leak changes into another. Each service area sets up
// one scenario. Area 1 has a receipt route and an override for a1, plus a table_qr override to the
// missing printer. Area 2 has an override to the missing printer next to a global route, and area
// 3 has only a route to the missing printer. Areas 4 and 8 have docket routes, areas 5 and 6 have
// table_qr routes beside a receipt route, and area 7 has two global receipt routes.
PrintRoutingConfig venue() {
    return PrintRoutingConfig::fromJson(Json::parse(kVenue));
}

// The venue's Bluetooth printer p3 with its address in upper case. kBtBinding holds the same
// address in lower case, so pairing the two checks case-insensitive matching.
const QByteArray kBtSpec = R"({"id": "p3", "connection_type": "bluetooth",
    "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}})";
const QByteArray kBtBinding =
    R"([{"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff"}}])";
// A local network binding for the counter printer's IP on port 9100, used where a network spec
// must fail to match despite a binding existing.
const QByteArray kNetworkBinding = R"([{"printer": {"ip": "10.0.0.5", "port": 9100}}])";

} // namespace

class TestPrintRouteResolver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once, before any test slot.
    void initTestCase() { test::initTestEnvironment(); }

    // Each row gives the inputs to resolve and the expected printer id and decision source. The
    // null QString `none` in both expected columns marks rows where no decision may be returned.
    // The test checks isNull, which is why the agent-less row uses an empty, non-null "" for
    // agentId.
    void resolveFallsBackFromOverrideToGlobalToInheritedReceipt_data() {
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("printerId");
        QTest::addColumn<QString>("source");
        const QString none;
        // Area 1 receipt: a1 has a device-scoped route to p2, which beats the global route to p1.
        QTest::newRow("the agent's own override wins") << kAgent << "receipt"
                                                       << "1"
                                                       << "p2"
                                                       << "override";
        // The override names agent a1, so agent a2 only sees area 1's global receipt route to p1.
        QTest::newRow("another agent takes the global route") << "a2"
                                                              << "receipt"
                                                              << "1"
                                                              << "p1"
                                                              << "global";
        QTest::newRow("without an agent id no override applies") << ""
                                                                 << "receipt"
                                                                 << "1"
                                                                 << "p1"
                                                                 << "global";
        // Area 2: a1's override points at printer 99, which is absent from the printers list, so
        // resolution continues to the global route to p1.
        QTest::newRow("override to a deleted printer falls to the global route") << kAgent << "receipt"
                                                                                 << "2"
                                                                                 << "p1"
                                                                                 << "global";
        // Area 1 table_qr: a1's override targets the missing printer 99 and there is no global
        // table_qr route, so the receipt route's printer p1 is used.
        QTest::newRow("override to a deleted printer falls to the inherited receipt route")
            << kAgent << "table_qr"
            << "1"
            << "p1"
            << "inherited_receipt";
        QTest::newRow("table qr without a route inherits the receipt printer") << "a2"
                                                                               << "table_qr"
                                                                               << "1"
                                                                               << "p1"
                                                                               << "inherited_receipt";
        // Area 5 has both a global table_qr route to p3 and an a1 override to p2; the override
        // wins for a1 and the global route applies to a2.
        QTest::newRow("table qr override") << kAgent << "table_qr"
                                           << "5"
                                           << "p2"
                                           << "override";
        QTest::newRow("table qr global route") << "a2"
                                               << "table_qr"
                                               << "5"
                                               << "p3"
                                               << "global";
        // Area 6's only table_qr route targets the missing printer, so the area's receipt route to
        // p1 is inherited.
        QTest::newRow("table qr route to a deleted printer inherits") << kAgent << "table_qr"
                                                                      << "6"
                                                                      << "p1"
                                                                      << "inherited_receipt";
        // Area 3's only route targets the missing printer, so receipt gets nothing. table_qr
        // inherits that same dead receipt route and also gets nothing.
        QTest::newRow("global route to a deleted printer") << kAgent << "receipt"
                                                           << "3" << none << none;
        QTest::newRow("inherited route to a deleted printer") << kAgent << "table_qr"
                                                              << "3" << none << none;
        // Area 4 has a global docket route to p3 and an a1 override to p2. Expecting p3 for a1
        // shows overrides are not consulted for docket.
        QTest::newRow("docket ignores overrides") << kAgent << "docket"
                                                  << "4"
                                                  << "p3"
                                                  << "global";
        // Area 1 has a receipt route but no docket route, and docket must not borrow it.
        QTest::newRow("docket never inherits the receipt route") << kAgent << "docket"
                                                                 << "1" << none << none;
        // Area 7 has two global receipt routes, to p1 then p2; the one listed first is chosen.
        QTest::newRow("first route in configuration order") << kAgent << "receipt"
                                                            << "7"
                                                            << "p1"
                                                            << "global";
        QTest::newRow("unknown area") << kAgent << "receipt"
                                      << "42" << none << none;
    }

    // A null expected printer id means resolve must return nullopt. Otherwise the decision's
    // printer id and its source string are both checked.
    void resolveFallsBackFromOverrideToGlobalToInheritedReceipt() {
        QFETCH(QString, agentId);
        QFETCH(QString, role);
        QFETCH(QString, area);
        QFETCH(QString, printerId);
        QFETCH(QString, source);

        const std::optional<RouteDecision> decision =
            PrintRouteResolver::resolve(venue(), agentId, role, area);

        if (printerId.isNull()) {
            QVERIFY(!decision);
            return;
        }
        QVERIFY(decision);
        QCOMPARE(decision->printer.id, printerId);
        QCOMPARE(decision->source, source);
    }

    // Agent a2 asking for table_qr in area 1 falls back to inheritance. The decision must carry
    // the full first printer and the receipt route it came from, including that route's backup
    // printer, rather than a route built for the table_qr role.
    void decisionCarriesTheWholePrinterAndItsRoute() {
        const PrintRoutingConfig config = venue();

        const std::optional<RouteDecision> decision =
            PrintRouteResolver::resolve(config, QStringLiteral("a2"), QStringLiteral("table_qr"), "1");

        QVERIFY(decision);
        QCOMPARE(decision->printer, config.printers.at(0));
        QCOMPARE(decision->route, config.routes.at(0));
        QCOMPARE(decision->route.backupPrinterId, std::optional<QString>(QStringLiteral("p2")));
    }

    // routeRoleFor maps a role to the role whose routes an area actually uses. In area 4, which
    // has only a docket route, receipt becomes docket. In area 8, which has both, receipt stays
    // receipt. tableQr is never remapped. In area 42, which has no routes, the requested role is
    // returned unchanged.
    void routeRoleForPrefersDocketOnlyWithoutAReceiptRoute_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<PrintRole>("role");
        QTest::addColumn<QString>("expected");
        QTest::newRow("receipt route") << "1" << PrintRole::receipt << "receipt";
        QTest::newRow("only a docket route") << "4" << PrintRole::receipt << "docket";
        QTest::newRow("docket and receipt routes") << "8" << PrintRole::receipt << "receipt";
        QTest::newRow("table qr is never a docket") << "4" << PrintRole::tableQr << "table_qr";
        QTest::newRow("no routes at all") << "42" << PrintRole::receipt << "receipt";
    }

    void routeRoleForPrefersDocketOnlyWithoutAReceiptRoute() {
        QFETCH(QString, area);
        QFETCH(PrintRole, role);
        QFETCH(QString, expected);

        QCOMPARE(PrintRouteResolver::routeRoleFor(venue(), area, role), expected);
    }

    // Each row pairs a venue spec (address under "address") with a flat local printer config.
    // Bluetooth addresses compare ignoring case, while USB printer names compare exactly. Network
    // printers need both IP and port to agree. The connection types must also agree. Empty or
    // missing addresses on both sides never count as a match.
    void matches_data() {
        QTest::addColumn<QByteArray>("spec");
        QTest::addColumn<QByteArray>("printer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("bluetooth ignores case")
            << kBtSpec << QByteArray(R"({"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff"})")
            << true;
        QTest::newRow("bluetooth other address")
            << kBtSpec << QByteArray(R"({"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:00"})")
            << false;
        QTest::newRow("bluetooth without an address on either side")
            << QByteArray(R"({"connection_type": "bluetooth"})")
            << QByteArray(R"({"connection_type": "bluetooth", "bt_address": ""})") << false;
        QTest::newRow("same address, other connection type")
            << kBtSpec
            << QByteArray(R"({"connection_type": "windows_usb", "bt_address": "AA:BB:CC:DD:EE:FF"})")
            << false;
        QTest::newRow("usb by exact name")
            << QByteArray(
                   R"({"connection_type": "windows_usb", "address": {"windows_printer_name": "EPSON"}})")
            << QByteArray(R"({"connection_type": "windows_usb", "windows_printer_name": "EPSON"})") << true;
        QTest::newRow("usb name differs in case")
            << QByteArray(
                   R"({"connection_type": "windows_usb", "address": {"windows_printer_name": "EPSON"}})")
            << QByteArray(R"({"connection_type": "windows_usb", "windows_printer_name": "Epson"})") << false;
        QTest::newRow("usb without a name on either side")
            << QByteArray(R"({"connection_type": "windows_usb"})")
            << QByteArray(R"({"connection_type": "windows_usb", "windows_printer_name": ""})") << false;
        QTest::newRow("network address and port")
            << QByteArray(R"({"address": {"ip": "10.0.0.5", "port": 9100}})")
            << QByteArray(R"({"ip": "10.0.0.5", "port": 9100})") << true;
        QTest::newRow("network other port") << QByteArray(R"({"address": {"ip": "10.0.0.5", "port": 9100}})")
                                            << QByteArray(R"({"ip": "10.0.0.5", "port": 9101})") << false;
        QTest::newRow("network without an address on either side")
            << QByteArray(R"({"address": {"port": 9100}})") << QByteArray(R"({"ip": "", "port": 9100})")
            << false;
    }

    void matches() {
        QFETCH(QByteArray, spec);
        QFETCH(QByteArray, printer);
        QFETCH(bool, expected);

        // The helpers are called with :: because the fetched QByteArray locals named spec and
        // printer hide them.
        QCOMPARE(PrintRouteResolver::matches(::spec(spec), ::printer(printer)), expected);
    }

    // Each row gives a venue spec, this agent's bindings and a link status, and expects the reason
    // localDrive reports, or a null reason when the agent can print itself. The paused row is also
    // hosted by another agent, yet it expects the paused reason, so the pause check comes before
    // the host check.
    void localDriveGivesTheFirstReasonThatApplies_data() {
        QTest::addColumn<QByteArray>("spec");
        QTest::addColumn<QByteArray>("bindings");
        QTest::addColumn<std::optional<BluetoothLinkStatus>>("link");
        QTest::addColumn<QString>("reason");
        // A null QString stands for "no reason", meaning the printer is local.
        const QString local;
        const std::optional<BluetoothLinkStatus> noLink;
        const QByteArray pausedHostedBt = R"({"connection_type": "bluetooth", "host_agent_id": "a2",
            "is_active": false, "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}})";
        const QByteArray hostedBt = R"({"connection_type": "bluetooth", "host_agent_id": "a2",
            "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}})";
        const QByteArray hostedUsb = R"({"connection_type": "windows_usb", "host_agent_id": "a2",
            "address": {"windows_printer_name": "EPSON"}})";
        const QByteArray usbBinding =
            R"([{"printer": {"connection_type": "windows_usb", "windows_printer_name": "EPSON"}}])";
        const QByteArray btHere = R"({"connection_type": "bluetooth", "host_agent_id": "a1",
            "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}})";
        const QByteArray unavailableBt = R"({"connection_type": "bluetooth",
            "unavailable_since": "2026-03-01T10:00:00Z", "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}})";
        const QByteArray network = R"({"host_agent_id": "a2", "address": {"ip": "10.0.0.5"}})";
        const QByteArray unavailableNetwork =
            R"({"unavailable_since": "2026-03-01T10:00:00Z", "address": {"ip": "10.0.0.5"}})";
        const QByteArray addresslessNetwork = R"({"unavailable_since": "2026-03-01T10:00:00Z"})";

        QTest::newRow("a paused printer, whoever hosts it")
            << pausedHostedBt << kBtBinding << noLink << LocalDrive::kPrinterPaused;
        QTest::newRow("bluetooth hosted by another agent")
            << hostedBt << kBtBinding << noLink << LocalDrive::kOtherDevice;
        QTest::newRow("usb hosted by another agent")
            << hostedUsb << usbBinding << noLink << LocalDrive::kOtherDevice;
        QTest::newRow("bluetooth without a local binding")
            << kBtSpec << QByteArray("[]") << noLink << LocalDrive::kPrinterNotOnThisDevice;
        // A binding whose activation is paused is skipped, so this is treated the same as having
        // no binding.
        QTest::newRow("a paused binding is never used") << kBtSpec << QByteArray(R"([{"activation": "paused",
                "printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:FF"}}])")
                                                        << noLink << LocalDrive::kPrinterNotOnThisDevice;
        // A network spec without an IP cannot be matched to the network binding, so it reports
        // not-on-this-device rather than unavailable, despite its unavailable_since mark.
        QTest::newRow("network without an address, though a network binding exists")
            << addresslessNetwork << kNetworkBinding << noLink << LocalDrive::kPrinterNotOnThisDevice;
        // The link lookup only answers for kLinkKey, so this row checks the key localDrive builds
        // as well as the unreachable status.
        QTest::newRow("unreachable link, keyed in upper case")
            << kBtSpec << kBtBinding << std::optional(BluetoothLinkStatus::unreachable)
            << LocalDrive::kBluetoothUnreachable;
        // Only unreachable blocks printing; a reconnecting link leaves the printer local.
        QTest::newRow("a reconnecting link still prints")
            << kBtSpec << kBtBinding << std::optional(BluetoothLinkStatus::reconnecting) << local;
        // host_agent_id equal to this agent does not block a Bluetooth printer with a matching
        // binding.
        QTest::newRow("bluetooth hosted here") << btHere << kBtBinding << noLink << local;
        QTest::newRow("usb with a local binding")
            << QByteArray(
                   R"({"connection_type": "windows_usb", "address": {"windows_printer_name": "EPSON"}})")
            << usbBinding << noLink << local;
        // A network printer with an IP and an unavailable_since mark reports unavailable even with
        // no bindings at all.
        QTest::newRow("network marked unavailable")
            << unavailableNetwork << QByteArray("[]") << noLink << LocalDrive::kPrinterUnavailable;
        // The same mark on a Bluetooth spec with a matching binding is ignored.
        QTest::newRow("the unavailable mark is for network printers")
            << unavailableBt << kBtBinding << noLink << local;
        // A network printer hosted by a2, with no local binding, is still driven here: host and
        // binding checks only hold back the Bluetooth and USB rows.
        QTest::newRow("any PC drives a network printer") << network << QByteArray("[]") << noLink << local;
    }

    void localDriveGivesTheFirstReasonThatApplies() {
        QFETCH(QByteArray, spec);
        QFETCH(QByteArray, bindings);
        QFETCH(std::optional<BluetoothLinkStatus>, link);
        QFETCH(QString, reason);
        // Only the one key gets the row's status; every other device key reads as no status.
        const auto linkStatus = [link](const QString& deviceKey) {
            return deviceKey == kLinkKey ? link : std::nullopt;
        };

        const LocalDrive drive =
            PrintRouteResolver::localDrive(::spec(spec), ::bindings(bindings), kAgent, linkStatus);

        // The reason, isLocal and the presence of a printer must agree: a null reason means local
        // with a printer, and any reason means neither.
        QCOMPARE(drive.reason(), reason);
        QCOMPARE(drive.isLocal(), reason.isEmpty());
        QCOMPARE(drive.printer().has_value(), reason.isEmpty());
    }

    // The bindings list, in order: a paused exact match, an active binding with a different
    // address, an active match in lower case ("first"), and an active duplicate in upper case
    // ("second"). Index 2 must win, proving that paused bindings are skipped, case is ignored and
    // the earliest active match is taken.
    void deviceBoundPrinterUsesTheFirstActiveMatchingBinding() {
        const QList<PrinterBinding> local = bindings(R"([
            {"activation": "paused",
             "printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:FF", "bt_name": "paused"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:00", "bt_name": "other"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff", "bt_name": "first"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "AA:BB:CC:DD:EE:FF", "bt_name": "second"}}
        ])");

        const std::optional<PrinterBinding> binding =
            PrintRouteResolver::localBindingFor(spec(kBtSpec), local, kAgent);
        const std::optional<PrinterConfig> config =
            PrintRouteResolver::printerConfigFor(spec(kBtSpec), local, kAgent);

        QVERIFY(binding);
        QCOMPARE(binding->id(), local.at(2).id());
        QCOMPARE(config, std::optional<PrinterConfig>(local.at(2).printer()));
        // With a default-constructed link lookup, localDrive yields the same printer config that
        // printerConfigFor returned.
        QCOMPARE(PrintRouteResolver::localDrive(spec(kBtSpec), local, kAgent, {}).printer(), config);
    }

    // printerConfigFor for a network spec: values the venue spec gives win, and only some gaps are
    // filled from an active local binding on the same IP and port. In the first row, the spec's
    // paper width 58 and profile beat the binding's 80 and generic. The mdns hostname, cash drawer
    // pin and QR mode come from the binding, and discovery_method becomes manual even though the
    // binding says mdns.
    void networkPrinterTakesWhatItLacksFromAnActiveLocalBinding_data() {
        QTest::addColumn<QByteArray>("spec");
        QTest::addColumn<QByteArray>("bindings");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray bare = R"({"host_agent_id": "a2", "paper_width": 58, "profile": "epson_tm_u",
            "address": {"ip": "10.0.0.5", "port": 9100}})";
        const QByteArray localCounter = R"([{"printer": {"ip": "10.0.0.5", "port": 9100,
            "mdns_hostname": "counter.local", "cash_drawer_pin": "pin5", "qr_print_mode": "native",
            "discovery_method": "mdns", "paper_width": 80, "profile": "generic"}}])";
        QTest::newRow("local settings fill the gaps")
            << bare << localCounter
            << QByteArray(R"({"ip": "10.0.0.5", "port": 9100, "paper_width": 58, "profile": "epson_tm_u",
                "mdns_hostname": "counter.local", "discovery_method": "manual", "cash_drawer_pin": "pin5",
                "connection_type": "network", "qr_print_mode": "native"})");
        // The spec sets hostname, pin and QR mode itself, so none of the binding's values appear.
        // The expected result has no paper_width or profile, so those are not borrowed from the
        // binding either.
        QTest::newRow("the venue's own settings win")
            << QByteArray(R"({"address": {"ip": "10.0.0.5", "port": 9100, "mdns_hostname": "bar.local"},
                "options": {"cash_drawer_pin": "pin2", "qr_print_mode": "raster"}})")
            << localCounter << QByteArray(R"({"ip": "10.0.0.5", "port": 9100, "mdns_hostname": "bar.local",
                "cash_drawer_pin": "pin2", "qr_print_mode": "raster"})");
        // A paused binding contributes nothing, leaving only what the spec itself provides.
        QTest::newRow("a paused binding lends nothing")
            << bare << QByteArray(R"([{"activation": "paused", "printer": {"ip": "10.0.0.5", "port": 9100,
                "mdns_hostname": "counter.local", "cash_drawer_pin": "pin5", "qr_print_mode": "native"}}])")
            << QByteArray(R"({"ip": "10.0.0.5", "port": 9100, "paper_width": 58, "profile": "epson_tm_u"})");
        // The binding's port 9101 differs from the spec's 9100, so it does not match and lends
        // nothing.
        QTest::newRow("a binding on another port lends nothing")
            << bare
            << QByteArray(R"([{"printer": {"ip": "10.0.0.5", "port": 9101, "cash_drawer_pin": "pin5"}}])")
            << QByteArray(R"({"ip": "10.0.0.5", "port": 9100, "paper_width": 58, "profile": "epson_tm_u"})");
    }

    void networkPrinterTakesWhatItLacksFromAnActiveLocalBinding() {
        QFETCH(QByteArray, spec);
        QFETCH(QByteArray, bindings);
        QFETCH(QByteArray, expected);

        const std::optional<PrinterConfig> config =
            PrintRouteResolver::printerConfigFor(::spec(spec), ::bindings(bindings), kAgent);

        QVERIFY(config);
        QCOMPARE(*config, printer(expected));
    }

    // This spec claims Bluetooth and puts ip and port at top level rather than under "address".
    // toNetworkConfig still yields a network config with manual discovery, that IP and port, and
    // the spec's paper width and generic profile. With no local printer, there is no mdns
    // hostname, the pin is pin2 and QR printing is raster.
    void networkConfigFallsBackToTheLocalPrinter() {
        const VenuePrinterSpec bare = spec(R"({"connection_type": "bluetooth", "ip": "10.0.0.5", "port": 9101,
            "paper_width": 58, "profile": "generic"})");
        const PrinterConfig plain = toNetworkConfig(bare);
        QCOMPARE(plain.connectionType(), PrinterConnectionType::network);
        QCOMPARE(plain.discoveryMethod(), PrinterDiscoveryMethod::manual);
        QCOMPARE(plain.ip(), QStringLiteral("10.0.0.5"));
        QCOMPARE(plain.port(), 9101);
        QCOMPARE(plain.paperWidth(), 58);
        QCOMPARE(plain.profile(), PrinterProfile::genericEscpos);
        QCOMPARE(plain.mdnsHostname(), std::nullopt);
        QCOMPARE(plain.cashDrawerPin(), CashDrawerPin::pin2);
        QCOMPARE(plain.qrPrintMode(), QrPrintMode::raster);

        // The local printer's own IP differs from the spec's; the result must keep the spec's IP
        // and take only the hostname, pin and QR mode from the local printer.
        const PrinterConfig local(PrinterConfig::Fields{.ip = QStringLiteral("192.168.0.2"),
                                                        .mdnsHostname = QStringLiteral("tm.local"),
                                                        .cashDrawerPin = CashDrawerPin::pin5,
                                                        .qrPrintMode = QrPrintMode::native});
        const PrinterConfig fromLocal = toNetworkConfig(bare, local);
        QCOMPARE(fromLocal.ip(), QStringLiteral("10.0.0.5"));
        QCOMPARE(fromLocal.mdnsHostname(), QStringLiteral("tm.local"));
        QCOMPARE(fromLocal.cashDrawerPin(), CashDrawerPin::pin5);
        QCOMPARE(fromLocal.qrPrintMode(), QrPrintMode::native);

        // What the backend says wins over the local printer.
        const VenuePrinterSpec full = spec(R"({"address": {"ip": "10.0.0.6", "mdns_hostname": "bar.local"},
            "options": {"cash_drawer_pin": "pin2", "qr_print_mode": "raster"}})");
        // The spec's mdns hostname and its "options" block override the local printer's values.
        const PrinterConfig fromVenue = toNetworkConfig(full, local);
        QCOMPARE(fromVenue.mdnsHostname(), QStringLiteral("bar.local"));
        QCOMPARE(fromVenue.cashDrawerPin(), CashDrawerPin::pin2);
        QCOMPARE(fromVenue.qrPrintMode(), QrPrintMode::raster);
    }

    // overrideCandidates lists, in config order, the active venue printers this agent can reach.
    // Excluded are a USB printer hosted by a2, a paused network printer, a Bluetooth printer with
    // no matching binding, and a paused Bluetooth printer. The addressless "net-no-address" is
    // still listed, unlike in localDrive.
    void overrideCandidatesAreActivePrintersThisAgentCanReach() {
        const PrintRoutingConfig config = PrintRoutingConfig::fromJson(Json::parse(R"({"printers": [
            {"id": "usb-elsewhere", "connection_type": "windows_usb", "host_agent_id": "a2",
             "address": {"windows_printer_name": "EPSON"}},
            {"id": "net", "address": {"ip": "10.0.0.5"}},
            {"id": "net-paused", "is_active": false, "address": {"ip": "10.0.0.6"}},
            {"id": "bt-unbound", "connection_type": "bluetooth", "address": {"bt_address": "11:22:33:44:55:66"}},
            {"id": "bt-local", "connection_type": "bluetooth", "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}},
            {"id": "bt-local-paused", "connection_type": "bluetooth", "is_active": false,
             "address": {"bt_address": "AA:BB:CC:DD:EE:FF"}},
            {"id": "net-no-address"}]})"));
        const QList<PrinterBinding> local = bindings(R"([
            {"printer": {"connection_type": "windows_usb", "windows_printer_name": "EPSON"}},
            {"printer": {"connection_type": "bluetooth", "bt_address": "aa:bb:cc:dd:ee:ff"}}])");

        QStringList ids;
        for (const VenuePrinterSpec& candidate :
             PrintRouteResolver::overrideCandidates(config, local, kAgent)) {
            ids.append(candidate.id);
        }

        QCOMPARE(ids, QStringList({"net", "bt-local", "net-no-address"}));
    }
};

QTEST_GUILESS_MAIN(TestPrintRouteResolver)
#include "tst_print_route_resolver.moc"
