/*
 * Checks startScreenFor() over a table of start facts. According to the rows, a self-order kiosk
 * goes to the kiosk screen once device use is chosen, and to kioskResume before that, even in
 * POS-only mode. Otherwise, being paired or in POS-only mode leads to the main shell. With
 * neither, the POS entry screen is shown whatever deviceUseChosen says.
 */
#include "state/start_screen.h"

#include <QtTest/QtTest>

using namespace vostrel;

// Registers the enum so it can serve as a test data column.
Q_DECLARE_METATYPE(vostrel::StartScreen)

class TestStartScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosesHomeScreen_data() {
        QTest::addColumn<bool>("selfOrderKiosk");
        QTest::addColumn<bool>("deviceUseChosen");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("posOnlyMode");
        QTest::addColumn<StartScreen>("expected");

        QTest::newRow("kiosk confirmed this run")
            << true << true << true << false << StartScreen::selfOrderKiosk;
        QTest::newRow("kiosk right after start")
            << true << false << true << false << StartScreen::kioskResume;
        QTest::newRow("kiosk in POS-only mode") << true << false << false << true << StartScreen::kioskResume;
        QTest::newRow("paired") << false << false << true << false << StartScreen::mainShell;
        QTest::newRow("paired, device use chosen")
            << false << true << true << false << StartScreen::mainShell;
        QTest::newRow("POS-only") << false << false << false << true << StartScreen::mainShell;
        QTest::newRow("nothing set up") << false << false << false << false << StartScreen::posEntry;
        QTest::newRow("device use alone decides nothing")
            << false << true << false << false << StartScreen::posEntry;
    }

    void choosesHomeScreen() {
        QFETCH(bool, selfOrderKiosk);
        QFETCH(bool, deviceUseChosen);
        QFETCH(bool, paired);
        QFETCH(bool, posOnlyMode);
        QFETCH(StartScreen, expected);

        // The values are braced in the same order as the columns, because the facts are filled by
        // position.
        const StartScreenFacts facts{selfOrderKiosk, deviceUseChosen, paired, posOnlyMode};
        QCOMPARE(startScreenFor(facts), expected);
    }
};

QTEST_GUILESS_MAIN(TestStartScreen)
#include "tst_start_screen.moc"
