#include "services/printing/printer_reachability.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestPrinterReachability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void failuresCountFromTheFirstOfAStreakAndASuccessResetsThem() {
        auto clock = std::make_shared<test::ManualClock>(
            QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate));
        PrinterReachability reachability(clock);
        const QString key = QStringLiteral("tcp:192.168.1.20:9100");
        const QDateTime firstOk = clock->now();
        reachability.recordOk(key);

        clock->advance(std::chrono::seconds(60));
        const QDateTime firstFailure = clock->now();
        reachability.recordFailure(key, QStringLiteral("Cannot reach printer 192.168.1.20:9100 — refused"));
        clock->advance(std::chrono::seconds(60));
        reachability.recordFailure(key, QStringLiteral("Printer 192.168.1.20:9100 did not respond"));
        clock->advance(std::chrono::seconds(60));
        reachability.recordFailure(key,
                                   QStringLiteral("Cannot reach printer 192.168.1.20:9100 — unreachable"));

        LanPrinterReach reach = *reachability.of(key);
        QCOMPARE(reach.ok, false);
        QCOMPARE(reach.failures, 3);
        QCOMPARE(reach.since, firstFailure);
        QCOMPARE(reach.lastOkAt, std::optional<QDateTime>(firstOk));
        QCOMPARE(reach.message, std::optional<QString>(
                                    QStringLiteral("Cannot reach printer 192.168.1.20:9100 — unreachable")));

        clock->advance(std::chrono::seconds(60));
        const QDateTime recovered = clock->now();
        reachability.recordOk(key);
        clock->advance(std::chrono::seconds(60));
        reachability.recordOk(key);

        reach = *reachability.of(key);
        QCOMPARE(reach.ok, true);
        QCOMPARE(reach.failures, 0);
        QCOMPARE(reach.since, recovered);
        QCOMPARE(reach.lastOkAt, std::optional<QDateTime>(clock->now()));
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
