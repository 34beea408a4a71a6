// The values derived from the paired configuration: URLs, the secret as shown, and which printer
// takes which kind of print.
#include "config/agent_config.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

PrinterBinding binding(const char* id, const char* area, PrintRoles roles,
                       PrinterConnectionType type = PrinterConnectionType::network,
                       BindingActivation activation = BindingActivation::active,
                       ServiceAreaKind kind = ServiceAreaKind::cashier) {
    return PrinterBinding(
        {.id = QString::fromLatin1(id),
         .serviceAreaId = QString::fromLatin1(area),
         .printer = PrinterConfig({.ip = QStringLiteral("10.0.0.") + QString::fromLatin1(id),
                                   .connectionType = type,
                                   .btAddress = QStringLiteral("aa:bb"),
                                   .windowsPrinterName = QStringLiteral("POS-80")}),
         .activation = activation,
         .roles = std::move(roles),
         .serviceAreaKind = kind});
}

// Role sets shared by the fixtures and the data rows. `both` holds the two roles that
// rolesFor_data expects every binding to report while cashier stations are off.
const PrintRoles receiptOnly{PrintRole::receipt};
const PrintRoles tableQrOnly{PrintRole::tableQr};
const PrintRoles both{PrintRole::receipt, PrintRole::tableQr};

// bar: two active printers with one role each and a paused one; kitchen: a single active printer
// that advertises table QR only, beside a paused one; lounge: a paused printer and two active
// receipt printers; terrace: two table-QR printers.
AgentConfig venue(bool cashierStations) {
    // Paused bindings keep their roles. The tests still expect them to be left out of
    // activeBindingsForArea, hasActivePrinters and the single-printer widening in rolesFor.
    const auto paused = [](const char* id, const char* area, PrintRoles roles) {
        return binding(id, area, std::move(roles), PrinterConnectionType::network, BindingActivation::paused);
    };
    // The order of the bindings is part of the fixture. rolesFor_data picks them by index: 0 is id
    // "1", 1 is "2", 3 is the kitchen's "4" and 4 is its paused "5". The first-active picks, such
    // as "1" for the bar, also follow list order.
    return AgentConfig(
        {.agentId = QStringLiteral("agent-7"),
         .agentSecret = QStringLiteral("secret"),
         .serverUrl = QStringLiteral("https://api.vostrel.id"),
         .bindings = {binding("1", "bar", tableQrOnly), binding("2", "bar", receiptOnly),
                      paused("3", "bar", both), binding("4", "kitchen", tableQrOnly),
                      paused("5", "kitchen", receiptOnly), paused("6", "lounge", both),
                      binding("7", "lounge", receiptOnly), binding("8", "lounge", receiptOnly),
                      binding("9", "terrace", tableQrOnly), binding("10", "terrace", tableQrOnly)},
         .cashierStationsEnabled = cashierStations});
}

// Turns an empty result into the text "none", so a data row can state an expected miss as a plain
// string.
QString idOf(const std::optional<PrinterBinding>& found) {
    return found.has_value() ? found->id() : QStringLiteral("none");
}

// Keeps the list's order, so comparing against it also checks the order in which the config
// returns bindings.
QStringList idsOf(const QList<PrinterBinding>& bindings) {
    QStringList ids;
    for (const PrinterBinding& b : bindings) {
        ids.append(b.id());
    }
    return ids;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry these types as data columns; without the declarations the
// data-driven tests below would not compile.
Q_DECLARE_METATYPE(vostrel::PrintRoles)
Q_DECLARE_METATYPE(vostrel::RoleView)
Q_DECLARE_METATYPE(vostrel::PrintRole)

class TestAgentConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Starts from a config with all three fields set, which must be usable. It then blanks each
    // field in turn through a pointer to member. Each single missing field must make isUsable
    // false, so none of the three can be left out of the check.
    void usableOnlyWithIdSecretAndServer() {
        const AgentConfig::Fields paired{.agentId = QStringLiteral("a"),
                                         .agentSecret = QStringLiteral("s"),
                                         .serverUrl = QStringLiteral("https://x.id")};
        QVERIFY(AgentConfig(paired).isUsable());
        for (QString AgentConfig::Fields::*field :
             {&AgentConfig::Fields::agentId, &AgentConfig::Fields::agentSecret,
              &AgentConfig::Fields::serverUrl}) {
            AgentConfig::Fields missing = paired;
            // Only the chosen field is blanked; the copy keeps the other two from the paired set.
            missing.*field = QString();
            QVERIFY(!AgentConfig(missing).isUsable());
        }
    }

    // The mask hides the length of short secrets. Up to four characters, or none at all, give four
    // dots. Longer secrets give eight dots plus their last four characters, so "abcde" becomes
    // eight dots followed by "bcde".
    void maskedSecret_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << ""
                               << "••••";
        QTest::newRow("four characters") << "abcd"
                                         << "••••";
        QTest::newRow("five characters") << "abcde"
                                         << "••••••••bcde";
        QTest::newRow("ten characters") << "0123456789"
                                        << "••••••••6789";
    }

    void maskedSecret() {
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        QCOMPARE(AgentConfig({.agentSecret = secret}).maskedSecret(), masked);
    }

    // The expected URL is the server URL with one trailing slash dropped, then "/", the slug and
    // "/pos". A stored slug wins over one made from the venue name, so "Warung Kopi #1" only
    // counts when the slug is empty. A null QString() in the last column means posUrl gives no
    // value.
    void posUrl_data() {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("venueSlug");
        QTest::addColumn<QString>("venueName");
        QTest::addColumn<QString>("posUrl");
        QTest::newRow("slug from the venue name") << "https://api.vostrel.id/"
                                                  << ""
                                                  << "Warung Kopi #1"
                                                  << "https://api.vostrel.id/warung-kopi-1/pos";
        QTest::newRow("stored slug wins") << "https://api.vostrel.id"
                                          << "kopi"
                                          << "Warung Kopi #1"
                                          << "https://api.vostrel.id/kopi/pos";
        // Only one slash is removed, so a server URL ending in "//" keeps one, and the result has
        // "//" before the slug.
        QTest::newRow("only one trailing slash dropped") << "https://api.vostrel.id//"
                                                         << "kopi"
                                                         << ""
                                                         << "https://api.vostrel.id//kopi/pos";
        // No server URL means no POS URL, even though a slug is stored.
        QTest::newRow("no server") << ""
                                   << "kopi"
                                   << "Kopi" << QString();
        // "#&!" slugifies to an empty string, and an empty slug also gives no URL.
        QTest::newRow("name without letters or digits") << "https://api.vostrel.id"
                                                        << ""
                                                        << "#&!" << QString();
    }

    void posUrl() {
        QFETCH(QString, serverUrl);
        QFETCH(QString, venueSlug);
        QFETCH(QString, venueName);
        QFETCH(QString, posUrl);
        const AgentConfig config({.serverUrl = serverUrl, .venueName = venueName, .venueSlug = venueSlug});
        QCOMPARE(config.posUrl().value_or(QString()), posUrl);
        // In a data row, "" is an empty but non-null QString, while QString() is null. This line
        // uses that difference: a null expectation must mean posUrl returned no value at all, not
        // an empty one.
        QCOMPARE(config.posUrl().has_value(), !posUrl.isNull());
    }

    // Slugs are lower case. Runs of spaces, symbols and hyphens become one hyphen and are trimmed
    // at both ends, and accented letters such as é and Ö do not survive. So "  --Café  Ölé--  "
    // gives "caf", a hyphen and "l". Text with no letters or digits gives an empty slug.
    void slugify_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("slug");
        QTest::newRow("spaces and symbols") << "Warung Kopi #1"
                                            << "warung-kopi-1";
        QTest::newRow("runs and ends") << "  --Café  Ölé--  "
                                       << "caf-l";
        QTest::newRow("already a slug") << "kopi-2"
                                        << "kopi-2";
        QTest::newRow("nothing left") << " #! "
                                      << "";
    }

    void slugify() {
        QFETCH(QString, text);
        QFETCH(QString, slug);
        QCOMPARE(vostrel::slugify(text), slug);
    }

    // Without a customer display URL there is nothing to mirror, and the venue's image list stands
    // in for the device's own. Once copyWith sets both, mirrorUrl returns the display URL and the
    // device's list replaces the venue's.
    void displayUrlsFallBack() {
        const AgentConfig plain({.venueSecondaryImageUrls = {QStringLiteral("https://cdn/venue.png")}});
        QCOMPARE(plain.mirrorUrl(), std::nullopt);
        QCOMPARE(plain.effectiveSecondaryImageUrls(), QStringList{QStringLiteral("https://cdn/venue.png")});

        const AgentConfig own =
            plain.copyWith({.customerDisplayUrl = QStringLiteral("https://display"),
                            .secondaryImageUrls = QStringList{QStringLiteral("https://cdn/own.png")}});
        QCOMPARE(own.mirrorUrl(), std::optional<QString>(QStringLiteral("https://display")));
        QCOMPARE(own.effectiveSecondaryImageUrls(), QStringList{QStringLiteral("https://cdn/own.png")});
    }

    // copyWith changes only what it is given. Id, secret and server carry over. An explicit empty
    // binding list replaces the printers rather than being ignored. copyWith({}) must return an
    // equal config.
    void copyKeepsPairing() {
        const AgentConfig original = venue(false);
        const AgentConfig changed =
            original.copyWith({.bindings = QList<PrinterBinding>{},
                               .cashierStationsEnabled = true,
                               .deviceName = QStringLiteral("Kasir 2"),
                               .secondaryDisplayMode = SecondaryDisplayMode::imageMirror,
                               .secondarySlideIntervalSeconds = 9,
                               .secondarySlideTransition = SecondarySlideTransition::slide});
        QCOMPARE(changed.agentId(), original.agentId());
        QCOMPARE(changed.agentSecret(), original.agentSecret());
        QCOMPARE(changed.serverUrl(), original.serverUrl());
        QVERIFY(!changed.hasPrintersConfigured());
        QVERIFY(changed.cashierStationsEnabled());
        QCOMPARE(changed.deviceName(), QStringLiteral("Kasir 2"));
        QCOMPARE(changed.secondarySlideIntervalSeconds(), 9);
        QCOMPARE(original.copyWith({}), original);
    }

    // hasPrintersConfigured counts paused bindings; hasActivePrinters does not.
    // activeBindingsForArea for the bar leaves out paused "3" and keeps list order, "1" before
    // "2".
    void printerPresence() {
        QVERIFY(venue(false).hasActivePrinters());
        QVERIFY(!AgentConfig({}).hasPrintersConfigured());
        const AgentConfig pausedOnly({.bindings = {binding("1", "bar", both, PrinterConnectionType::network,
                                                           BindingActivation::paused)}});
        QVERIFY(pausedOnly.hasPrintersConfigured());
        QVERIFY(!pausedOnly.hasActivePrinters());
        QCOMPARE(idsOf(venue(false).activeBindingsForArea(QStringLiteral("bar"))),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    }

    // With cashier stations off, every binding has both roles in either view. With them on, the
    // bar's two active printers keep their own roles. The kitchen's "4", the only active printer
    // of its area, routes both roles but advertises table QR only. Paused "5" beside it keeps just
    // its receipt role.
    void rolesFor_data() {
        QTest::addColumn<bool>("cashierStations");
        QTest::addColumn<int>("index");
        QTest::addColumn<RoleView>("view");
        QTest::addColumn<PrintRoles>("roles");
        QTest::newRow("off: every binding has both, routing") << false << 0 << RoleView::routing << both;
        QTest::newRow("off: every binding has both, advertised")
            << false << 1 << RoleView::advertised << both;
        QTest::newRow("on: shared area, routing") << true << 0 << RoleView::routing << tableQrOnly;
        QTest::newRow("on: shared area, advertised") << true << 1 << RoleView::advertised << receiptOnly;
        QTest::newRow("on: only active printer of its area, routing")
            << true << 3 << RoleView::routing << both;
        QTest::newRow("on: only active printer of its area, advertised")
            << true << 3 << RoleView::advertised << tableQrOnly;
        QTest::newRow("on: paused printer beside the only active one")
            << true << 4 << RoleView::routing << receiptOnly;
    }

    void rolesFor() {
        QFETCH(bool, cashierStations);
        QFETCH(int, index);
        QFETCH(RoleView, view);
        QFETCH(PrintRoles, roles);
        const AgentConfig config = venue(cashierStations);
        QCOMPARE(config.rolesFor(config.bindings().at(index), view), roles);
    }

    // rolesApplyTo holds for cashier areas only while cashier stations are on. Operational and
    // unknown areas are refused even when they are on.
    void rolesApplyOnlyToCashierAreasWhenEnabled() {
        QVERIFY(venue(true).rolesApplyTo(ServiceAreaKind::cashier));
        QVERIFY(!venue(true).rolesApplyTo(ServiceAreaKind::operational));
        QVERIFY(!venue(true).rolesApplyTo(ServiceAreaKind::unknown));
        QVERIFY(!venue(false).rolesApplyTo(ServiceAreaKind::cashier));
    }

    // In the lounge the active "7" and "8" are receipt-only, so a table-QR print finds nothing
    // unless fallback is allowed, and then takes "7". The terrace has no receipt printer, so a
    // receipt print falls back to its first active printer, "9". The kitchen's single "4" takes a
    // receipt without fallback. An unknown area gives none even with fallback. With cashier
    // stations off, the bar's first active "1" takes receipts although it is table-QR only.
    void bindingForRole_data() {
        QTest::addColumn<bool>("cashierStations");
        QTest::addColumn<QString>("area");
        QTest::addColumn<PrintRole>("role");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::newRow("role match") << true << "bar" << PrintRole::receipt << true << "2";
        QTest::newRow("other role match") << true << "bar" << PrintRole::tableQr << false << "1";
        QTest::newRow("off: first active takes everything")
            << false << "bar" << PrintRole::receipt << false << "1";
        QTest::newRow("no match without fallback")
            << true << "lounge" << PrintRole::tableQr << false << "none";
        QTest::newRow("fallback to the receipt printer")
            << true << "lounge" << PrintRole::tableQr << true << "7";
        QTest::newRow("fallback to the first active")
            << true << "terrace" << PrintRole::receipt << true << "9";
        QTest::newRow("single printer takes every role")
            << true << "kitchen" << PrintRole::receipt << false << "4";
        QTest::newRow("unknown area") << true << "patio" << PrintRole::receipt << true << "none";
    }

    void bindingForRole() {
        QFETCH(bool, cashierStations);
        QFETCH(QString, area);
        QFETCH(PrintRole, role);
        QFETCH(bool, fallback);
        QFETCH(QString, expected);
        QCOMPARE(idOf(venue(cashierStations).bindingForRole(area, role, fallback)), expected);
    }

    void bindingForRoleInAdvertisedView() {
        // Routing gives the kitchen's only printer every role; what it advertises is its own.
        QCOMPARE(idOf(venue(true).bindingForRole(QStringLiteral("kitchen"), PrintRole::receipt, false,
                                                 RoleView::advertised)),
                 QStringLiteral("none"));
    }

    // With cashier stations on, each area publishes its receipt printer: "2" for the bar and only
    // "7" for the lounge, not "8" as well. The kitchen, whose "4" advertises table QR only, and
    // the terrace publish nothing. With them off, each area's first active printer is published,
    // in list order.
    void publishableBindings() {
        QCOMPARE(idsOf(venue(true).publishableBindings()),
                 (QStringList{QStringLiteral("2"), QStringLiteral("7")}));
        QCOMPARE(idsOf(venue(false).publishableBindings()),
                 (QStringList{QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("7"),
                              QStringLiteral("9")}));

        // A Bluetooth or USB receipt printer stays private even as its area's receipt printer.
        const AgentConfig local(
            {.bindings = {binding("1", "bar", receiptOnly, PrinterConnectionType::bluetooth),
                          binding("2", "bar", both, PrinterConnectionType::network),
                          binding("3", "kitchen", both, PrinterConnectionType::windowsUsb)}});
        // Binding "2", a network printer in the same area, is not published in place of "1". The
        // kitchen's Windows USB printer stays unpublished as well.
        QCOMPARE(local.publishableBindings(), QList<PrinterBinding>{});
    }

    // The map is empty while cashier stations are off. With them on, each cashier area with an
    // active printer maps to the union of its printers' roles, so the bar's table-QR "1" and
    // receipt "2" give both. The lounge is absent because its only printer is paused, and "floor"
    // is absent because its area is operational.
    void cashierAreaRoles() {
        QVERIFY(venue(false).cashierAreaRoles().isEmpty());

        AgentConfig::Fields fields{
            .bindings = {binding("1", "bar", tableQrOnly), binding("2", "bar", receiptOnly),
                         binding("3", "kitchen", tableQrOnly),
                         binding("4", "lounge", receiptOnly, PrinterConnectionType::network,
                                 BindingActivation::paused),
                         binding("5", "floor", receiptOnly, PrinterConnectionType::network,
                                 BindingActivation::active, ServiceAreaKind::operational)},
            .cashierStationsEnabled = true};
        const QMap<QString, PrintRoles> roles = AgentConfig(fields).cashierAreaRoles();
        // The kitchen's single printer advertises its own roles, not the routing view's.
        QCOMPARE(roles, (QMap<QString, PrintRoles>{{QStringLiteral("bar"), both},
                                                   {QStringLiteral("kitchen"), tableQrOnly}}));
    }

    // areaPrinters lists each area's active printers in binding order and leaves out paused "3".
    // binding() never sets a port, paper width or profile, so the network entry shows what applies
    // when they are left unset: port 9100, width 80 and the profile text expected below.
    void areaPrinters() {
        const AgentConfig config(
            {.agentId = QStringLiteral("agent-7"),
             .bindings = {binding("1", "bar", tableQrOnly),
                          binding("2", "bar", receiptOnly, PrinterConnectionType::windowsUsb),
                          binding("3", "bar", both, PrinterConnectionType::network,
                                  BindingActivation::paused),
                          binding("4", "kitchen", tableQrOnly, PrinterConnectionType::bluetooth)},
             .cashierStationsEnabled = true});
        const QMap<QString, QList<AreaPrinter>> printers = config.areaPrinters();
        QCOMPARE(printers.keys(), (QStringList{QStringLiteral("bar"), QStringLiteral("kitchen")}));

        const QList<AreaPrinter>& bar = printers.value(QStringLiteral("bar"));
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar.at(0), (AreaPrinter{.label = QStringLiteral("10.0.0.1:9100"),
                                         .connectionType = PrinterConnectionType::network,
                                         .roles = tableQrOnly,
                                         .printerKey = QStringLiteral("10.0.0.1:9100"),
                                         .address = Json::parse(R"({"ip":"10.0.0.1","port":9100})"),
                                         .paperWidth = 80,
                                         .profile = QStringLiteral("epson_tm")}));
        // A Windows USB printer is labelled by its Windows name plus "(Windows USB)". It is keyed
        // by "usb:", the agent id and that name.
        QCOMPARE(bar.at(1).label, QStringLiteral("POS-80 (Windows USB)"));
        QCOMPARE(bar.at(1).printerKey, QStringLiteral("usb:agent-7:POS-80"));
        QCOMPARE(bar.at(1).roles, receiptOnly);

        const QList<AreaPrinter>& kitchen = printers.value(QStringLiteral("kitchen"));
        QCOMPARE(kitchen.size(), 1);
        // The Bluetooth key upper-cases the address, so "aa:bb" becomes "bt:AA:BB". The address
        // JSON keeps the stored spelling and an explicit null name.
        QCOMPARE(kitchen.at(0).printerKey, QStringLiteral("bt:AA:BB"));
        QCOMPARE(kitchen.at(0).roles, tableQrOnly);
        QCOMPARE(QString::fromStdString(kitchen.at(0).address.dump()),
                 QStringLiteral(R"({"bt_address":"aa:bb","bt_name":null})"));
    }
};

QTEST_GUILESS_MAIN(TestAgentConfig)
#include "tst_agent_config.moc"
