#include "ui/describe_liveness.h"

#include <QtTest/QtTest>

using namespace vostrel;

class TestDescribeLiveness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void describesThePollStatus_data() {
        QTest::addColumn<int>("lastPollSecondsAgo"); // -1: never
        QTest::addColumn<int>("offlineSecondsAgo");  // -1: online
        QTest::addColumn<QString>("expected");

        const QDateTime now = nowTime();
        const auto local = [&](int secondsAgo, const char* format) {
            return now.addSecs(-secondsAgo).toLocalTime().toString(QLatin1String(format));
        };
        QTest::newRow("never polled") << -1 << -1 << "No successful poll yet";
        QTest::newRow("polled") << 5 << -1 << QStringLiteral("Last poll ") + local(5, "HH:mm:ss");
        QTest::newRow("offline just now")
            << 70 << 0 << QStringLiteral("Offline since ") + local(0, "HH:mm") + " (under 1 min)";
        QTest::newRow("offline 59 s")
            << 70 << 59 << QStringLiteral("Offline since ") + local(59, "HH:mm") + " (under 1 min)";
        QTest::newRow("offline 61 s")
            << 70 << 61 << QStringLiteral("Offline since ") + local(61, "HH:mm") + " (1 min)";
        QTest::newRow("offline 2 h, never polled")
            << -1 << 7230 << QStringLiteral("Offline since ") + local(7230, "HH:mm") + " (120 min)";
    }

    void describesThePollStatus() {
        QFETCH(int, lastPollSecondsAgo);
        QFETCH(int, offlineSecondsAgo);
        QFETCH(QString, expected);

        const QDateTime now = nowTime();
        PollLiveness liveness;
        if (lastPollSecondsAgo >= 0) {
            liveness.lastSuccessfulPoll = now.addSecs(-lastPollSecondsAgo);
        }
        if (offlineSecondsAgo >= 0) {
            liveness.offlineSince = now.addSecs(-offlineSecondsAgo);
        }
        QCOMPARE(describeLiveness(liveness, now), expected);
    }

private:
    // A UTC instant, so the expected local texts come from the same conversion as the real ones.
    static QDateTime nowTime() { return QDateTime(QDate(2026, 3, 1), QTime(14, 3, 7), Qt::UTC); }
};

QTEST_GUILESS_MAIN(TestDescribeLiveness)
#include "tst_describe_liveness.moc"
