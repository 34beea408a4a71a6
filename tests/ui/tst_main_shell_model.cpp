/*
 * Checks the pure tab rules and the MainShellModel that applies them to a live agent state. A data
 * table feeds ShellFacts into visibleShellTabs, initialShellTab and printerTabNeedsAttention. The
 * other slots build a StateFixture, attach a shell to it and then change the state (lifecycle,
 * errors, clear, kiosk flags). They check that the selected tab, the status texts and the kiosk
 * chrome follow those changes. Every slot attaches before reading shell properties, and the last
 * slot lets the fixture die before the shell.
 */
#include "support/test_env.h"
#include "ui/main_shell_model.h"
#include "ui_test_support.h"

#include <QtTest/QtTest>

using namespace vostrel;

// Registers ShellTab with the meta-type system so it can be a QTest data column and a QFETCH
// target.
Q_DECLARE_METATYPE(vostrel::ShellTab)

namespace {

// Maps tabs to their keys in the same order, so a tab list can be compared with a space-joined
// string or a QStringList.
QStringList keys(const QList<ShellTab>& tabs) {
    QStringList list;
    for (const ShellTab tab : tabs) {
        list.append(shellTabKey(tab));
    }
    return list;
}

// A station with a standalone POS address and a POS base URL but no pairing; the tests pair it
// with a std::nullopt config.
AgentStateSettings posOnlySettings() {
    AgentStateSettings settings;
    settings.standalonePosUrl = QStringLiteral("https://pos.vostrel.test/demo-cafe/pos");
    settings.posBaseUrl = QStringLiteral("https://pos.vostrel.test");
    return settings;
}

} // namespace

class TestMainShellModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Columns match the ShellFacts field order used at the aggregate initialisation below. Paired
    // without bindings gives printers and attention; with bindings and connected it gives home
    // with no attention; going offline brings attention back; kiosk keeps home even without
    // printers. Monitor is listed only when usable is true, and sales only when sales is true.
    void decidesTabsFromTheFacts_data() {
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("sales");
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<bool>("bindings");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<ShellTab>("initial");
        QTest::addColumn<bool>("attention");

        QTest::newRow("paired without printers")
            << true << true << false << false << true << "home printers device monitor sales settings"
            << ShellTab::printers << true;
        QTest::newRow("paired and printing")
            << true << true << false << true << true << "home printers device monitor sales settings"
            << ShellTab::home << false;
        QTest::newRow("paired, offline")
            << true << true << false << true << false << "home printers device monitor sales settings"
            << ShellTab::home << true;
        QTest::newRow("paired without printers, kiosk")
            << true << true << true << false << true << "home printers device monitor sales settings"
            << ShellTab::home << true;
        QTest::newRow("POS-only with a venue")
            << false << true << false << false << false << "home printers device sales settings"
            << ShellTab::home << true;
        QTest::newRow("POS-only without a venue slug")
            << false << false << false << false << false << "home printers device settings" << ShellTab::home
            << true;
    }

    void decidesTabsFromTheFacts() {
        QFETCH(bool, usable);
        QFETCH(bool, sales);
        QFETCH(bool, kiosk);
        QFETCH(bool, bindings);
        QFETCH(bool, connected);
        QFETCH(QString, visible);
        QFETCH(ShellTab, initial);
        QFETCH(bool, attention);

        // Brace initialisation depends on ShellFacts declaring its fields in this same order; a
        // reordered struct would silently swap facts.
        const ShellFacts facts{usable, sales, kiosk, bindings, connected};
        // Joined with spaces so each row can state the expected order as one string.
        QCOMPARE(keys(visibleShellTabs(facts)).join(u' '), visible);
        QCOMPARE(initialShellTab(facts), initial);
        QCOMPARE(printerTabNeedsAttention(facts), attention);
    }

    // The paired fixture has one printer, so setting the lifecycle to polling is what leaves the
    // shell on home with printerAttention false, in line with the "paired and printing" row.
    void unpairingWhileOnTheMonitorFallsBackToHome() {
        test::StateFixture fixture(
            test::pairedConfig(QStringLiteral("https://api.vostrel.test"), test::oneNetworkPrinter()));
        MainShellModel shell(nullptr);
        shell.attach(*fixture.state, fixture.storage, {}, {});
        fixture.state->setLifecycle(AgentLifecycle::polling);
        QCOMPARE(shell.selectedTab(), QStringLiteral("home"));
        QVERIFY(!shell.printerAttention());

        shell.selectTab(QStringLiteral("monitor"));
        QCOMPARE(shell.selectedTab(), QStringLiteral("monitor"));
        // The visited list records home from attach and then monitor, in the order of first
        // selection.
        QCOMPARE(shell.visitedTabs(), QStringList({"home", "monitor"}));

        // Awaiting clear() lets the change reach the shell; with no config the monitor tab is
        // hidden, so the selection has to fall back to home and attention returns.
        test::await(fixture.state->clear());
        QCOMPARE(shell.selectedTab(), QStringLiteral("home"));
        QVERIFY(!keys(shell.visibleTabs()).contains(QStringLiteral("monitor")));
        QVERIFY(!shell.usableConfig());
        QVERIFY(shell.printerAttention());
        // Hidden tabs cannot be chosen.
        shell.selectTab(QStringLiteral("monitor"));
        QCOMPARE(shell.selectedTab(), QStringLiteral("home"));
    }

    // The selection returns to home only when the origin is "shell" and the result is "open_pos";
    // the two earlier calls each change one argument and leave printers selected.
    void aPosOnlyStationLeavesThePairingPromptForHomeOnOpenPos() {
        test::StateFixture fixture(std::nullopt, posOnlySettings());
        MainShellModel shell(nullptr);
        shell.attach(*fixture.state, fixture.storage, {}, {});
        QCOMPARE(shell.startScreen(), QStringLiteral("mainShell"));
        QVERIFY(shell.posOnlyMode());
        QCOMPARE(keys(shell.visibleTabs()), QStringList({"home", "printers", "device", "sales", "settings"}));

        shell.selectTab(QStringLiteral("printers"));
        shell.pairingClosed(QStringLiteral("posEntry"), QStringLiteral("open_pos"));
        QCOMPARE(shell.selectedTab(), QStringLiteral("printers"));
        shell.pairingClosed(QStringLiteral("shell"), QString());
        QCOMPARE(shell.selectedTab(), QStringLiteral("printers"));
        shell.pairingClosed(QStringLiteral("shell"), QStringLiteral("open_pos"));
        QCOMPARE(shell.selectedTab(), QStringLiteral("home"));
    }

    // The poll text has three forms: no poll yet, "Last poll …" after a poll time is set, and an
    // outage length once an error makes the shell offline. Going back to polling clears offline.
    void tellsHowLongTheAgentHasBeenOffline() {
        test::StateFixture fixture(
            test::pairedConfig(QStringLiteral("https://api.vostrel.test"), test::oneNetworkPrinter()));
        MainShellModel shell(nullptr);
        shell.attach(*fixture.state, fixture.storage, {}, {});
        QCOMPARE(shell.pollStatusText(), QStringLiteral("No successful poll yet"));

        fixture.state->setLastPollAt(QDateTime::currentDateTime());
        QVERIFY(shell.pollStatusText().startsWith(QStringLiteral("Last poll ")));

        fixture.state->recordError(QStringLiteral("No connection to the server."));
        QVERIFY(shell.offline());
        QCOMPARE(shell.statusText(), QStringLiteral("Offline"));
        // On failure, QVERIFY2 prints the actual text.
        QVERIFY2(shell.pollStatusText().endsWith(QStringLiteral("(under 1 min)")),
                 qPrintable(shell.pollStatusText()));
        const QString since = shell.pollStatusText();
        // Another failure does not move the start of the outage.
        fixture.state->recordError(QStringLiteral("Still no connection."));
        QCOMPARE(shell.pollStatusText(), since);

        fixture.state->setLifecycle(AgentLifecycle::polling);
        QVERIFY(!shell.offline());
        QVERIFY(shell.pollStatusText().startsWith(QStringLiteral("Last poll ")));
    }

    // With kioskEnabled the chrome starts hidden; the back request must clear the flag on the
    // state itself, and the model then reports the same.
    void aBackRequestBringsTheKioskControlsBack() {
        AgentStateSettings settings = posOnlySettings();
        settings.kioskEnabled = true;
        test::StateFixture fixture(std::nullopt, settings);
        MainShellModel shell(nullptr);
        shell.attach(*fixture.state, fixture.storage, {}, {});
        QVERIFY(shell.kioskChromeHidden());

        shell.handleBackRequest();
        QVERIFY(!fixture.state->kioskChromeHidden());
        QVERIFY(!shell.kioskChromeHidden());
    }

    // The shell outlives the fixture created in the inner scope.
    void detachingLeavesNothingBehind() {
        MainShellModel shell(nullptr);
        {
            // Paired with no printers, so the first selection is printers, as in the first table
            // row.
            test::StateFixture fixture(test::pairedConfig(QStringLiteral("https://api.vostrel.test")));
            shell.attach(*fixture.state, fixture.storage, {}, {});
            QVERIFY(shell.isReady());
            QCOMPARE(shell.selectedTab(), QStringLiteral("printers"));
        }
        // The state went first: the shell is back to waiting for one.
        QVERIFY(!shell.isReady());
        QVERIFY(shell.tabs().isEmpty());
    }
};

// The model needs no windows, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestMainShellModel)
#include "tst_main_shell_model.moc"
