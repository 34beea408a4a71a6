#include "soak_tally.h"

#include <QtTest/QtTest>

using namespace vostrel;

namespace {

SoakJobView job(const QString& status, bool uncertain = false) {
    return SoakJobView{QStringLiteral("soak-1"), "S000001", "E000001", status, uncertain};
}

} // namespace

class TestSoakTally : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countsOneJob_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("uncertain");
        QTest::addColumn<QList<QByteArray>>("connections");
        // printed once, more than once, never reported, uncertain, torn, goal met
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<bool>("goalMet");

        const QByteArray whole = "\x1b@S000001\nOne flat white\nE000001\n\x1dV";
        const QByteArray torn = "\x1b@S000001\nOne fl";
        QTest::newRow("printed and reported")
            << "printed" << false << QList<QByteArray>{whole, "S000002 E000002"} << QList<int>{1, 0, 0, 0, 0}
            << true;
        // The paper torn off by a printer reset does not count as a print; the whole resend does.
        QTest::newRow("torn, then printed")
            << "printed" << false << QList<QByteArray>{torn, whole} << QList<int>{1, 0, 0, 0, 1} << true;
        QTest::newRow("printed on two connections")
            << "printed" << false << QList<QByteArray>{whole, whole} << QList<int>{0, 1, 0, 0, 0} << false;
        QTest::newRow("printed twice on one connection")
            << "printed" << false << QList<QByteArray>{whole + whole} << QList<int>{0, 1, 0, 0, 0} << false;
        QTest::newRow("printed, reported failed")
            << "failed" << false << QList<QByteArray>{whole} << QList<int>{1, 0, 1, 0, 0} << false;
        // Staff were told to check the paper: neither fault breaks the goal.
        QTest::newRow("printed twice, reported uncertain")
            << "failed" << true << QList<QByteArray>{whole, whole} << QList<int>{0, 1, 1, 1, 0} << true;
        QTest::newRow("failed without paper")
            << "failed" << false << QList<QByteArray>{torn} << QList<int>{0, 0, 0, 0, 1} << true;
        QTest::newRow("never settled")
            << "claimed" << false << QList<QByteArray>{} << QList<int>{0, 0, 0, 0, 0} << false;
    }
    void countsOneJob() {
        QFETCH(QString, status);
        QFETCH(bool, uncertain);
        QFETCH(QList<QByteArray>, connections);
        QFETCH(QList<int>, expected);
        QFETCH(bool, goalMet);

        const SoakTally tally = tallySoak({job(status, uncertain)}, connections);
        QCOMPARE((QList<int>{tally.printedOnce, tally.printedMoreThanOnce, tally.printedNeverReported,
                             tally.reportedUncertain, tally.tornPrints}),
                 expected);
        QCOMPARE(tally.goalMet(), goalMet);
        QCOMPARE(tally.offenders.isEmpty(), goalMet);
    }
};

QTEST_GUILESS_MAIN(TestSoakTally)
#include "tst_soak_tally.moc"
