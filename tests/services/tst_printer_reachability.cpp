#include "services/printing/printer_reachability.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestPrinterReachability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void failuresCountFromTheFirstOfAStreakAndASuccessResetsThem() {
        QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
        PrinterReachability reachability([&now] { return now; });
        const QString key = QStringLiteral("tcp:192.168.1.20:9100");
        const QDateTime firstOk = now;
        reachability.recordOk(key);

        now = now.addSecs(60);
        const QDateTime firstFailure = now;
        reachability.recordFailure(key, QStringLiteral("Cannot reach printer 192.168.1.20:9100 — refused"));
        now = now.addSecs(60);
        reachability.recordFailure(key, QStringLiteral("Printer 192.168.1.20:9100 did not respond"));
        now = now.addSecs(60);
        reachability.recordFailure(key,
                                   QStringLiteral("Cannot reach printer 192.168.1.20:9100 — unreachable"));

        LanPrinterReach reach = *reachability.of(key);
        QCOMPARE(reach.ok, false);
        QCOMPARE(reach.failures, 3);
        QCOMPARE(reach.since, firstFailure);
        QCOMPARE(reach.lastOkAt, std::optional<QDateTime>(firstOk));
        QCOMPARE(reach.message, std::optional<QString>(
                                    QStringLiteral("Cannot reach printer 192.168.1.20:9100 — unreachable")));

        now = now.addSecs(60);
        const QDateTime recovered = now;
        reachability.recordOk(key);
        now = now.addSecs(60);
        reachability.recordOk(key);

        reach = *reachability.of(key);
        QCOMPARE(reach.ok, true);
        QCOMPARE(reach.failures, 0);
        QCOMPARE(reach.since, recovered);
        QCOMPARE(reach.lastOkAt, std::optional<QDateTime>(now));
        QCOMPARE(reach.message, std::nullopt);
    }

    void aFirstFailureWithoutHistoryCountsOne() {
        PrinterReachability reachability;
        reachability.recordFailure(QStringLiteral("tcp:10.0.0.9:9100"), QStringLiteral("down"));

        const LanPrinterReach reach = reachability.all().value(QStringLiteral("tcp:10.0.0.9:9100"));
        QCOMPARE(reach.failures, 1);
        QCOMPARE(reach.lastOkAt, std::nullopt);
        QVERIFY(reach.since.isValid());
    }
};

QTEST_GUILESS_MAIN(TestPrinterReachability)
#include "tst_printer_reachability.moc"
