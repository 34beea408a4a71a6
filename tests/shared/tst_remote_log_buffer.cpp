/*
 * Checks RemoteLogBuffer end to end. Lines pass through output() only between startCollecting()
 * and stopCollecting(). They come out oldest first through take(), and giveBack() puts them back
 * in front of newer lines. The buffer stays within kCapacity by dropping the oldest lines. The
 * tests also cover redaction inside a multi-line block, the JSON form of a DiagnosticLineDto and
 * how LogLevel maps to wire level names. Each test builds its own buffer, so no state is shared
 * between tests.
 */
#include "shared/remote_log_buffer.h"

#include <QtCore/QTimeZone>
#include <QtTest/QTest>

using namespace vostrel;

namespace {

// One fixed instant is stamped on every line, so tests can compare the at field exactly.
const QDateTime kAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// count single-line blocks "<prefix> <n>".
void fill(RemoteLogBuffer& buffer, const QString& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        buffer.output(LogLevel::info, {prefix + u' ' + QString::number(i)}, kAt);
    }
}

// Reduces lines to their text so that a whole take() result can be compared with one QStringList.
QStringList texts(const std::vector<DiagnosticLineDto>& lines) {
    QStringList result;
    for (const DiagnosticLineDto& line : lines) {
        result.append(line.text);
    }
    return result;
}

} // namespace

class TestRemoteLogBuffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void collectsOnlyWhileAsked() {
        RemoteLogBuffer buffer;
        fill(buffer, QStringLiteral("before"), 3);
        // Output before startCollecting() is dropped, not kept for later.
        QCOMPARE(buffer.length(), 0);

        buffer.startCollecting();
        fill(buffer, QStringLiteral("during"), 3);
        QCOMPARE(buffer.length(), 3);

        buffer.stopCollecting();
        // Stopping also empties what was held, and a giveBack() while stopped is ignored as well.
        QCOMPARE(buffer.length(), 0);
        buffer.giveBack({DiagnosticLineDto{kAt, DiagnosticLineLevel::info, QStringLiteral("late")}});
        QCOMPARE(buffer.length(), 0);
    }

    void blockIsRedactedWithOneTimeAndLevel() {
        RemoteLogBuffer buffer;
        buffer.startCollecting();
        // One output() call is one block: both lines get the same timestamp and level, and the
        // value after "token=" is replaced.
        buffer.output(LogLevel::error, {QStringLiteral("│ Pairing failed"), QStringLiteral("│ token=abc123")},
                      kAt);
        const std::vector<DiagnosticLineDto> lines = buffer.take(10);
        QCOMPARE(lines.size(), std::size_t(2));
        QCOMPARE(lines[1].text, QStringLiteral("│ token=[redacted]"));
        for (const DiagnosticLineDto& line : lines) {
            QCOMPARE(line.at, kAt);
            QCOMPARE(line.level, DiagnosticLineLevel::error);
        }
        // take() removes what it returns, so taking a two-line block with a limit of ten leaves
        // nothing behind.
        QCOMPARE(buffer.length(), 0);
    }

    void keepsNewestAtCapacity() {
        RemoteLogBuffer buffer;
        buffer.startCollecting();
        fill(buffer, QStringLiteral("line"), RemoteLogBuffer::kCapacity + 200);
        QCOMPARE(buffer.length(), RemoteLogBuffer::kCapacity);
        QCOMPARE(texts(buffer.take(1)), QStringList{QStringLiteral("line 200")});
    }

    void givenBackLinesGoInFrontInOrder() {
        RemoteLogBuffer buffer;
        buffer.startCollecting();
        fill(buffer, QStringLiteral("line"), 5);
        std::vector<DiagnosticLineDto> sent = buffer.take(3);
        fill(buffer, QStringLiteral("new"), 1);
        buffer.giveBack(std::move(sent));
        QCOMPARE(texts(buffer.take(100)),
                 (QStringList{QStringLiteral("line 0"), QStringLiteral("line 1"), QStringLiteral("line 2"),
                              QStringLiteral("line 3"), QStringLiteral("line 4"), QStringLiteral("new 0")}));
    }

    void givenBackLinesAreDroppedFirstOverCapacity() {
        RemoteLogBuffer buffer;
        buffer.startCollecting();
        fill(buffer, QStringLiteral("old"), RemoteLogBuffer::kCapacity);
        // After taking ten, kCapacity - 10 lines remain. Four new lines make kCapacity - 6, so
        // only six slots are free for the ten lines given back.
        std::vector<DiagnosticLineDto> sent = buffer.take(10);
        fill(buffer, QStringLiteral("new"), 4);
        buffer.giveBack(std::move(sent));
        QCOMPARE(buffer.length(), RemoteLogBuffer::kCapacity);
        // Six of the ten given back still fit, the four oldest of them went.
        QCOMPARE(texts(buffer.take(1)), QStringList{QStringLiteral("old 4")});
    }

    void takeMoreThanHeldOrNothing() {
        RemoteLogBuffer buffer;
        buffer.startCollecting();
        fill(buffer, QStringLiteral("line"), 2);
        // A zero or negative limit returns nothing, and a limit above the count returns everything
        // held.
        QCOMPARE(buffer.take(0).size(), std::size_t(0));
        QCOMPARE(buffer.take(-1).size(), std::size_t(0));
        QCOMPARE(buffer.take(50).size(), std::size_t(2));
    }

    void jsonForm() {
        // 08:02:03.004 at UTC+7 is 01:02:03.004 UTC, which is the at value the JSON must carry
        // with a Z suffix.
        const QDateTime jakarta(QDate(2024, 3, 5), QTime(8, 2, 3, 4), QTimeZone(7 * 3600));
        const DiagnosticLineDto line{jakarta, DiagnosticLineLevel::warning,
                                     QStringLiteral("│ Bluetooth link lost")};
        QCOMPARE(
            QString::fromStdString(line.toJson().dump()),
            QStringLiteral(
                R"({"at":"2024-03-05T01:02:03.004Z","level":"warning","text":"│ Bluetooth link lost"})"));

        const DiagnosticLineDto back = DiagnosticLineDto::fromJson(line.toJson());
        // QDateTime equality compares instants, so the UTC value read back equals the +7 original.
        QCOMPARE(back.at, jakarta);
        QCOMPARE(back.level, line.level);
        QCOMPARE(back.text, line.text);
        // A level name the code does not know falls back to debug.
        QCOMPARE(DiagnosticLineDto::fromJson(nlohmann::ordered_json{{"level", "verbose"}}).level,
                 DiagnosticLineLevel::debug);
    }

    void levelMapping_data() {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<QString>("wire");
        QTest::newRow("debug") << LogLevel::debug << QStringLiteral("debug");
        QTest::newRow("info") << LogLevel::info << QStringLiteral("info");
        QTest::newRow("warning") << LogLevel::warning << QStringLiteral("warning");
        QTest::newRow("error") << LogLevel::error << QStringLiteral("error");
    }

    void levelMapping() {
        QFETCH(LogLevel, level);
        QFETCH(QString, wire);
        // Each LogLevel maps to the DiagnosticLineLevel whose wire name is the same word.
        QCOMPARE(diagnosticLineLevelWire(diagnosticLineLevelFor(level)), wire);
    }
};

QTEST_GUILESS_MAIN(TestRemoteLogBuffer)
#include "tst_remote_log_buffer.moc"
