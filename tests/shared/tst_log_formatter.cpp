/*
 * Checks formatLogBlock's exact lines: a top rule; for an error, its message lines and at most
 * five stack frames; the wall-clock time with the elapsed time; then the message lines. Each
 * content line starts with "│ ", sections are split by dashed rules and a bottom rule closes the
 * block.
 */
#include "shared/log_formatter.h"

#include <QtTest/QTest>

using namespace vostrel;
using namespace std::chrono_literals;

namespace {

// Each rule is a corner character plus 99 box characters, 100 in all, the widest a block line may
// be.
QString top() {
    return u'┌' + QString(99, u'─');
}
QString dashed() {
    return u'├' + QString(99, u'┄');
}
QString bottom() {
    return u'└' + QString(99, u'─');
}

} // namespace

class TestLogFormatter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The \r\n break splits the message into two lines with no carriage return left. The elapsed
    // 3,723,004,005 µs is 3723 s and 4005 µs, shown as 1:02:03.004005.
    void blockWithoutError() {
        const QStringList block = formatLogBlock(QStringLiteral("Printer kitchen is back\r\nafter 3 tries"),
                                                 std::nullopt, QTime(9, 5, 3, 7), 3'723'004'005us);
        const QStringList expected{
            top(),
            QStringLiteral("│ 09:05:03.007 (+1:02:03.004005)"),
            dashed(),
            QStringLiteral("│ Printer kitchen is back"),
            QStringLiteral("│ after 3 tries"),
            bottom(),
        };
        QCOMPARE(block, expected);
        for (const QString& line : block) {
            QVERIFY2(line.size() <= 100, qPrintable(line));
        }
    }

    // Seven frames are given and only f1 to f5 appear; the two-line error message comes before
    // them.
    void blockWithErrorKeepsFiveFrames() {
        const LogError error{QStringLiteral("Connection refused\nby 10.0.0.7:9100"),
                             {QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3"),
                              QStringLiteral("f4"), QStringLiteral("f5"), QStringLiteral("f6"),
                              QStringLiteral("f7")}};
        const QStringList block =
            formatLogBlock(QStringLiteral("Print failed"), error, QTime(23, 59, 59, 999), 0us);
        const QStringList expected{
            top(),
            QStringLiteral("│ Connection refused"),
            QStringLiteral("│ by 10.0.0.7:9100"),
            dashed(),
            QStringLiteral("│ f1"),
            QStringLiteral("│ f2"),
            QStringLiteral("│ f3"),
            QStringLiteral("│ f4"),
            QStringLiteral("│ f5"),
            dashed(),
            QStringLiteral("│ 23:59:59.999 (+0:00:00.000000)"),
            dashed(),
            QStringLiteral("│ Print failed"),
            bottom(),
        };
        QCOMPARE(block, expected);
    }

    // With no frames the frame section and its rule are left out, so one dashed rule separates the
    // error from the time.
    void errorWithoutStackHasOneRuleAfterIt() {
        const QStringList block = formatLogBlock(QStringLiteral("Heartbeat failed"),
                                                 LogError{QStringLiteral("timeout"), {}}, QTime(8, 0), 0us);
        QCOMPARE(block.mid(1, 3), (QStringList{QStringLiteral("│ timeout"), dashed(),
                                               QStringLiteral("│ 08:00:00.000 (+0:00:00.000000)")}));
    }

    // Hours do not wrap at a day: 100 hours and 1 µs print as 100:00:00.000001.
    void elapsedBeyondOneDay() { QCOMPARE(formatLogElapsed(100h + 1us), QStringLiteral("100:00:00.000001")); }
};

QTEST_GUILESS_MAIN(TestLogFormatter)
#include "tst_log_formatter.moc"
