/*
 * Drives the real QML main shell in a window over StateFixture states, checking which tabs and
 * screens appear, what they say, and how the window title and visibility follow the state. open()
 * builds the fixture, brand service, UiContext and ScreenWindow in that order. cleanup destroys
 * them in reverse and fails the test if the window logged QML warnings. Screenshots are saved at
 * each notable state. One test opens the window before any UiContext exists, to check that the
 * shell appears only once a context is created and leaves when it is dropped.
 */
#include "config/config_storage.h"
#include "services/brand/platform_brand_service.h"
#include "services/pairing/pairing_service.h"
#include "support/test_env.h"
#include "ui/app_messenger.h"
#include "ui/ui_context.h"
#include "ui_test_support.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

// Imports the statically linked QML plugin so the window can load the UI module's types.
Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait ends as soon as its condition holds.
constexpr int kBound = 10000;
const QString kServer = QStringLiteral("https://api.vostrel.test");

AgentStateSettings posOnlySettings() {
    AgentStateSettings settings;
    settings.standalonePosUrl = QStringLiteral("https://pos.vostrel.test/demo-cafe/pos");
    settings.posBaseUrl = QStringLiteral("https://pos.vostrel.test");
    return settings;
}

} // namespace

// The main shell as the window shows it, for paired and unpaired agents.
class TestMainShellScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        // The style is set once, before any window loads controls.
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void cleanup() {
        // Warnings are read before the screen is destroyed. The check comes last because a failing
        // QVERIFY2 returns at once and would skip the resets.
        const QString warnings = _screen ? _screen->warnings() : QString();
        _screen.reset();
        _context.reset();
        _brand.reset();
        _fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    }

    // A paired agent without printers opens on the printer tab with the attention marker, matching
    // the model's table.
    void aPairedAgentWithoutPrintersStartsOnThePrinterTab() {
        open(test::pairedConfig(kServer), {});
        QTRY_VERIFY_WITH_TIMEOUT(item("mainShell"), kBound);
        QCOMPARE(tabKeys(), QStringList({"home", "printers", "device", "monitor", "sales", "settings"}));
        QTRY_VERIFY_WITH_TIMEOUT(item("tabScreen_printers"), kBound);
        QVERIFY(test::findText(root(), QStringLiteral("Printer setup")));
        QVERIFY(item("printerAttention"));
        QVERIFY(test::findText(root(), QStringLiteral("Demo Cafe · Kasir 1")));
        QVERIFY(test::findText(root(), QStringLiteral("No successful poll yet")));
        QCOMPARE(window()->title(), QStringLiteral("Vostrel Agent"));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_paired_printer_tab")));

        test::click(window(), item("tab_monitor"));
        QTRY_VERIFY_WITH_TIMEOUT(item("tabScreen_monitor"), kBound);
        QVERIFY(test::findText(root(), QStringLiteral("Print monitor")));
        // The printer tab keeps its screen while hidden.
        QVERIFY(test::findItem(root(), QStringLiteral("tabScreen_printers"), false)
                    ->property("item")
                    .value<QObject*>());
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_paired_monitor_tab")));

        // Unpairing takes the agent back to the first screen of an unpaired PC.
        test::await(_fixture->state->clear());
        QTRY_VERIFY_WITH_TIMEOUT(item("posEntryScreen"), kBound);
    }

    // Polling with one printer counts as connected, so the shell opens on home with no attention
    // marker.
    void aPairedAgentWithAPrinterStartsAtHome() {
        open(test::pairedConfig(kServer, test::oneNetworkPrinter()), {});
        _fixture->state->setLifecycle(AgentLifecycle::polling);
        QTRY_VERIFY_WITH_TIMEOUT(item("tabScreen_home"), kBound);
        QVERIFY(test::findText(root(), QStringLiteral("Point of sale")));
        QVERIFY(test::findText(root(), QStringLiteral("Connected")));
        // A timed wait on absence, since the marker goes away only once the lifecycle change
        // reaches the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!item("printerAttention"), kBound);

        // The brand the backend sends dresses the window at once.
        PlatformBrand brand = PlatformBrand::builtIn();
        brand.displayName = QStringLiteral("Kopi Co Agent");
        brand.shortName = QStringLiteral("Kopi Co");
        brand.primaryColor = 0xFF0F766E;
        // Setting a brand on the state alone must retitle the window.
        _fixture->state->setBrand(brand);
        QTRY_COMPARE_WITH_TIMEOUT(window()->title(), QStringLiteral("Kopi Co Agent"), kBound);
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_paired_home_branded")));

        _fixture->state->recordError(QStringLiteral("No connection to the server."));
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(root(), QStringLiteral("Offline")), kBound);
        QVERIFY(item("printerAttention"));
        // While offline, the poll line switches from the last poll time to the start of the
        // outage.
        QVERIFY(item("pollStatus")->property("text").toString().startsWith(QStringLiteral("Offline since ")));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_paired_offline")));
    }

    // A POS-only station has no monitor tab. Its printer tab offers pairing, and leaving pairing
    // with "Open POS" lands on home.
    void aPosOnlyStationIsPromptedToPairForPrinting() {
        open(std::nullopt, posOnlySettings());
        QTRY_VERIFY_WITH_TIMEOUT(item("mainShell"), kBound);
        QCOMPARE(tabKeys(), QStringList({"home", "printers", "device", "sales", "settings"}));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_pos_only_home")));

        // Two notices in a row: only the second is on screen.
        AppMessenger::instance()->showNotice(QStringLiteral("Printer added"));
        AppMessenger::instance()->showNotice(QStringLiteral("Could not reach the printer"), true);
        QTRY_VERIFY_WITH_TIMEOUT(test::findText(root(), QStringLiteral("Could not reach the printer")),
                                 kBound);
        QVERIFY(!test::findText(root(), QStringLiteral("Printer added")));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_notice")));
        // Dismissed so the notice does not cover the tab bar for the clicks that follow.
        AppMessenger::instance()->dismiss();

        test::click(window(), item("tab_printers"));
        QTRY_VERIFY_WITH_TIMEOUT(item("printerPairPrompt"), kBound);
        QVERIFY(test::findText(root(), QStringLiteral("Pair to print")));
        QVERIFY(test::saveScreenshot(window(), QStringLiteral("shell_pos_only_pair_prompt")));

        test::click(window(), test::findText(root(), QStringLiteral("Pair this device")));
        // Waiting until the stack is no longer busy lets the push transition finish before the
        // next click.
        QTRY_VERIFY_WITH_TIMEOUT(item("pairingScreen") && !stackBusy(), kBound);
        test::click(window(), test::findText(root(), QStringLiteral("Open POS")));
        QTRY_VERIFY_WITH_TIMEOUT(!item("pairingScreen") && !stackBusy(), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(item("tabScreen_home"), kBound);
        QVERIFY(!item("printerPairPrompt"));
    }

    // Kiosk mode drops the navigation bar and goes full screen; showing the kiosk chrome must undo
    // both.
    void kioskModeHidesTheControls() {
        AgentStateSettings settings = posOnlySettings();
        settings.kioskEnabled = true;
        open(std::nullopt, settings);
        QTRY_VERIFY_WITH_TIMEOUT(item("mainShell"), kBound);
        QVERIFY(!item("navigationBar"));
        QTRY_COMPARE_WITH_TIMEOUT(window()->visibility(), QWindow::FullScreen, kBound);

        _fixture->state->showKioskChrome();
        QTRY_VERIFY_WITH_TIMEOUT(item("navigationBar"), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(window()->visibility() != QWindow::FullScreen, kBound);
    }

    void theScreensFollowTheStateOnceTheApplicationHandsItOver() {
        // The program opens its window before the state exists, and drops the state before the
        // window goes.
        _fixture =
            std::make_unique<test::StateFixture>(test::pairedConfig(kServer, test::oneNetworkPrinter()));
        // Fixture and brand service exist first, then the window opens, and the context comes
        // last.
        _brand = std::make_unique<PlatformBrandService>(_fixture->storage);
        _screen = std::make_unique<test::ScreenWindow>();
        QVERIFY(_screen->open());
        QVERIFY(!item("mainShell"));
        // Until a context exists, the title stays at its default.
        QCOMPARE(window()->title(), QStringLiteral("Vostrel Agent"));

        _context = std::make_unique<UiContext>(
            *_fixture->state, _fixture->storage, [] { return std::make_unique<PairingService>(); }, *_brand);
        QTRY_VERIFY_WITH_TIMEOUT(item("mainShell") && item("tabScreen_home"), kBound);

        // Dropping only the context while the window stays open must remove the shell.
        _context.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!item("mainShell"), kBound);
    }

private:
    // The window opens last, so its first load already finds the context.
    void open(std::optional<AgentConfig> config, AgentStateSettings settings) {
        _fixture = std::make_unique<test::StateFixture>(std::move(config), std::move(settings));
        _brand = std::make_unique<PlatformBrandService>(_fixture->storage);
        _context = std::make_unique<UiContext>(
            *_fixture->state, _fixture->storage, [] { return std::make_unique<PairingService>(); }, *_brand);
        _screen = std::make_unique<test::ScreenWindow>();
        QVERIFY(_screen->open());
    }

    QQuickWindow* window() const { return _screen->window(); }
    QQuickItem* root() const { return _screen->root(); }
    QQuickItem* item(const char* name) const { return test::findItem(root(), QString::fromLatin1(name)); }

    // A stack that is missing counts as not busy.
    bool stackBusy() const {
        QQuickItem* stack = test::findItem(root(), QStringLiteral("rootStack"));
        return stack != nullptr && stack->property("busy").toBool();
    }

    // Probes the tab buttons in this fixed order, so the result follows this list, not the bar's
    // layout.
    QStringList tabKeys() const {
        QStringList keys;
        for (const char* key : {"home", "printers", "device", "monitor", "sales", "settings"}) {
            if (test::findItem(root(), QStringLiteral("tab_") + QLatin1String(key))) {
                keys.append(QString::fromLatin1(key));
            }
        }
        return keys;
    }

    // Declared in build order, so the default destruction order matches cleanup: screen first,
    // fixture last.
    std::unique_ptr<test::StateFixture> _fixture;
    std::unique_ptr<PlatformBrandService> _brand;
    std::unique_ptr<UiContext> _context;
    std::unique_ptr<test::ScreenWindow> _screen;
};

QTEST_MAIN(TestMainShellScreen)
#include "tst_main_shell_screen.moc"
