#include "services/jobs/poll_health.h"
#include "shared/agent_exceptions.h"
#include "shared/transport_errors.h"

#include <QtTest/QtTest>

#include <functional>

using namespace vostrel;
using namespace std::chrono_literals;

using ErrorFactory = std::function<QString()>;
Q_DECLARE_METATYPE(ErrorFactory)

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

template <typename Error>
ErrorFactory reasonOf(Error error) {
    return [error] {
        return pollFailureReason(error);
    };
}

} // namespace

class TestPollHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void retryDelayDoublesUpToTheMaximum_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("none") << 0 << qint64(0);
        QTest::newRow("negative") << -3 << qint64(0);
        QTest::newRow("first") << 1 << qint64(1000);
        QTest::newRow("second") << 2 << qint64(2000);
        QTest::newRow("third") << 3 << qint64(4000);
        QTest::newRow("fourth") << 4 << qint64(8000);
        QTest::newRow("fifth is capped") << 5 << qint64(15000);
        QTest::newRow("sixth") << 6 << qint64(15000);
        // Far past the point where an uncapped doubling would overflow.
        QTest::newRow("after a day down") << 100000 << qint64(15000);
    }
    void retryDelayDoublesUpToTheMaximum() {
        QFETCH(int, failures);
        QFETCH(qint64, delayMs);
        QCOMPARE(PollHealth().retryDelay(failures).count(), delayMs);
    }

    void aStreakLogsItsStartAndItsEndOnce() {
        PollHealth health;
        QCOMPARE(health.recordSuccess(kStart).message, std::nullopt);

        const PollFailureStep first = health.recordFailure(QStringLiteral("Server error"), kStart);
        QCOMPARE(first.message, QStringLiteral("Poll paused: Server error"));
        QCOMPARE(first.delay, 1s);
        const PollFailureStep second = health.recordFailure(QStringLiteral("Other"), kStart.addSecs(1));
        QCOMPARE(second.message, std::nullopt);
        QCOMPARE(second.delay, 2s);
        QCOMPARE(health.failures(), 2);
        // The streak is measured from its first failure.
        QCOMPARE(health.pausedSince(), kStart);

        const PollSuccessStep resumed = health.recordSuccess(kStart.addMSecs(45700));
        QCOMPARE(resumed.pausedFor, 45700ms);
        QCOMPARE(resumed.message, QStringLiteral("Poll resumed after 45 s"));
        QCOMPARE(health.failures(), 0);
        QCOMPARE(health.pausedSince(), std::nullopt);

        const PollSuccessStep quiet = health.recordSuccess(kStart.addSecs(50));
        QCOMPARE(quiet.pausedFor, std::nullopt);
        QCOMPARE(quiet.message, std::nullopt);

        // A new streak starts over from the base delay and is announced again.
        const PollFailureStep again = health.recordFailure(QStringLiteral("Down"), kStart.addSecs(60));
        QCOMPARE(again.message, QStringLiteral("Poll paused: Down"));
        QCOMPARE(again.delay, 1s);
        // A clock set back meanwhile gives no negative pause.
        QCOMPARE(health.recordSuccess(kStart).pausedFor, 0ms);
    }

    void failureReasons_data() {
        QTest::addColumn<ErrorFactory>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("time-out") << reasonOf(TimeoutError(QStringLiteral("Operation timed out")))
                                  << QStringLiteral("the server did not answer in time");
        QTest::newRow("our own failure")
            << reasonOf(NetworkException(QStringLiteral("Server error (500)"), 500))
            << QStringLiteral("Server error (500)");
        QTest::newRow("revoked credentials")
            << reasonOf(AuthRevokedException()) << AuthRevokedException().message();
        QTest::newRow("connection") << reasonOf(ConnectionError(QStringLiteral("Connection refused")))
                                    << QStringLiteral("Connection refused");
        QTest::newRow("200 characters kept")
            << reasonOf(std::runtime_error(std::string(200, 'x'))) << QString(200, u'x');
        QTest::newRow("300 characters cut")
            << reasonOf(std::runtime_error(std::string(200, 'a') + std::string(100, 'b')))
            << QString(200, u'a') + QStringLiteral("...");
    }
    void failureReasons() {
        QFETCH(ErrorFactory, reason);
        QFETCH(QString, expected);
        QCOMPARE(reason(), expected);
    }
};

QTEST_GUILESS_MAIN(TestPollHealth)
#include "tst_poll_health.moc"
