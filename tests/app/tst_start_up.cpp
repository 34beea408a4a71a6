#include "app/start_reason.h"
#include "app/window_lifecycle.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestStartUp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startLogLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");

        const QString program = QStringLiteral("vostrel_agent");
        QTest::newRow("no argument") << QStringList{program} << QStringLiteral("Agent starting");
        QTest::newRow("watchdog") << QStringList{program, QStringLiteral("--watchdog")}
                                  << QStringLiteral("Agent starting (restarted by the watchdog)");
        QTest::newRow("logon") << QStringList{program, QStringLiteral("--autostart")}
                               << QStringLiteral("Agent starting (started by Windows at logon)");
        QTest::newRow("logon wins over watchdog")
            << QStringList{program, QStringLiteral("--watchdog"), QStringLiteral("--autostart")}
            << QStringLiteral("Agent starting (started by Windows at logon)");
        QTest::newRow("other arguments are ignored")
            << QStringList{program, QStringLiteral("--verbose"), QStringLiteral("--watchdog=1")}
            << QStringLiteral("Agent starting");
    }

    void startLogLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(vostrel::startLogLine(arguments), expected);
    }

    void warmsPrinterLinksOnlyAfterTheWindowWasHidden_data() {
        QTest::addColumn<QList<int>>("changes");
        QTest::addColumn<int>("warmUps");

        const int hidden = int(WindowLifecycle::hidden);
        const int resumed = int(WindowLifecycle::resumed);
        const int other = int(WindowLifecycle::other);
        QTest::newRow("resume without a hide") << QList<int>{resumed, resumed} << 0;
        QTest::newRow("hide then resume") << QList<int>{hidden, resumed} << 1;
        QTest::newRow("two resumes after one hide") << QList<int>{hidden, resumed, resumed} << 1;
        QTest::newRow("hidden twice, resumed once") << QList<int>{hidden, hidden, resumed} << 1;
        QTest::newRow("other changes keep the flag") << QList<int>{hidden, other, resumed} << 1;
        QTest::newRow("each hide counts") << QList<int>{hidden, resumed, hidden, resumed} << 2;
    }

    void warmsPrinterLinksOnlyAfterTheWindowWasHidden() {
        QFETCH(QList<int>, changes);
        QFETCH(int, warmUps);

        WindowLifecycleTracker tracker;
        int count = 0;
        for (int change : changes) {
            count += tracker.onChange(WindowLifecycle(change)) ? 1 : 0;
        }
        QCOMPARE(count, warmUps);
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_start_up.moc"
