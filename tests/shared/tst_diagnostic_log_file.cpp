/*
 * Exercises DiagnosticLogFile in a real temporary directory. Lines are queued with append, start
 * opens the file and queues an opened marker, and flush, readAll, tail and exportForUpload give
 * results the tests wait on with test::await. The cases cover the cap on lines queued before
 * start, rotation into a single previous file, a directory that cannot be created, a file that
 * cannot be opened, the synchronous flushBeforeExit path and the redacted gzip export. Files are
 * mostly read back with QFile or the zlib-based gunzip helper rather than through the log itself.
 */
#include "shared/diagnostic_log_file.h"

#include "gunzip.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace vostrel;

namespace {

// Reads a whole file; a missing or unreadable file gives an empty array, so checks on a file that
// was never created see no bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits on newlines and drops only the one empty entry left by a final newline, so "a\nb\n" gives
// two lines while blank lines in the middle stay.
QStringList linesOf(const QString& text) {
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Matches the line the log writes when it opens: a date, a time to the second, then any non-space
// suffix such as fractional seconds or a zone, and nothing else. The expression is built once and
// reused.
bool isOpenedMarker(const QString& line) {
    static const QRegularExpression marker(
        QStringLiteral(R"(^--- log opened \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\S* ---$)"));
    return marker.match(line).hasMatch();
}

// Appends count lines one call at a time, "prefix 0" up to "prefix count-1", so each line counts
// separately against the pending cap and in the order checks.
void appendNumbered(DiagnosticLogFile& log, const QString& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        log.append({prefix + u' ' + QString::number(i)});
    }
}

} // namespace

class TestDiagnosticLogFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Before start nothing is written, and the queue keeps only the newest kPendingLimit lines: of
    // 2500, early 0 to early 499 are dropped and early 500 to early 2499 stay.
    void linesBeforeStartKeepTheNewest() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        appendNumbered(log, QStringLiteral("early"), 2500);
        QCOMPARE(log.pendingLineCount(), DiagnosticLogFile::kPendingLimit);
        QVERIFY(log.path().isEmpty());

        test::await(log.start());
        // start uses vostrel_agent.log in the given directory and names the rotated copy with a .1
        // suffix.
        QCOMPARE(log.path(), QDir(dir.path()).filePath(QStringLiteral("vostrel_agent.log")));
        QCOMPARE(log.previousPath(), log.path() + QStringLiteral(".1"));
        // Logged while the first batches are being written: the same drain picks them up, in order.
        appendNumbered(log, QStringLiteral("late"), 1500);

        const QStringList lines = linesOf(test::await(log.readAll()));
        // 2000 kept early lines, then the opened marker, then 1500 late lines, so the marker lands
        // after whatever was queued before start.
        QCOMPARE(lines.size(), 2000 + 1 + 1500);
        QCOMPARE(lines.first(), QStringLiteral("early 500"));
        QCOMPARE(lines.at(1999), QStringLiteral("early 2499"));
        QVERIFY2(isOpenedMarker(lines.at(2000)), qPrintable(lines.at(2000)));
        for (int i = 0; i < 1500; ++i) {
            QCOMPARE(lines.at(2001 + i), QStringLiteral("late %1").arg(i));
        }
        // readAll drains the queue before reading, so nothing stays pending and no error is
        // recorded.
        QCOMPARE(log.pendingLineCount(), 0);
        QVERIFY(log.lastError().isEmpty());
    }

    // Once the current file reaches kRotateSize bytes it becomes the previous file, replacing any
    // older one.
    void rotatesAtTheSizeLimitAndReplacesTheOlderPrevious() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        test::await(log.flush());
        // opened is the byte size of the marker line alone, the base for the sizes below.
        const qint64 opened = QFileInfo(log.path()).size();

        // Two bytes short of the limit; then "x\n" reaches it exactly.
        log.append({QString(DiagnosticLogFile::kRotateSize - opened - 3, u'a')});
        test::await(log.flush());
        // opened + (kRotateSize - opened - 3) characters + 1 newline = kRotateSize - 2 bytes,
        // still under the limit, so nothing has rotated.
        QCOMPARE(QFileInfo(log.path()).size(), DiagnosticLogFile::kRotateSize - 2);
        QVERIFY(!QFile::exists(log.previousPath()));

        log.append({QStringLiteral("x")});
        test::await(log.flush());
        // Reaching kRotateSize exactly is enough: the full file becomes the previous one and no
        // current file exists until the next write.
        QVERIFY(!QFile::exists(log.path()));
        QCOMPARE(QFileInfo(log.previousPath()).size(), DiagnosticLogFile::kRotateSize);
        QVERIFY(fileBytes(log.previousPath()).startsWith("--- log opened "));

        // A single line larger than the limit is still written whole: 'B' plus kRotateSize 'b'
        // plus a newline is kRotateSize + 2 bytes, and it rotates out at once, replacing the
        // previous file.
        log.append({u'B' + QString(DiagnosticLogFile::kRotateSize, u'b')});
        test::await(log.flush());
        QVERIFY(!QFile::exists(log.path()));
        const QByteArray previous = fileBytes(log.previousPath());
        QCOMPARE(previous.size(), DiagnosticLogFile::kRotateSize + 2);
        QVERIFY(previous.startsWith("Bbbb"));

        log.append({QStringLiteral("after the second rotation")});
        // readAll gives the previous file followed by the current one; the fresh current file
        // starts with the line itself, so rotation writes no new marker.
        QCOMPARE(test::await(log.readAll()),
                 QString::fromUtf8(previous) + QStringLiteral("after the second rotation\n"));
        QVERIFY(log.lastError().isEmpty());
    }

    // Without start there is no file: flush, readAll and tail still complete with nothing, the
    // line stays queued and the directory stays empty.
    void nothingIsReadOrAwaitedBeforeStart() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        log.append({QStringLiteral("waiting")});
        test::await(log.flush());
        QCOMPARE(test::await(log.readAll()), QString());
        QCOMPARE(test::await(log.tail()), QString());
        QVERIFY(log.previousPath().isEmpty());
        QCOMPARE(log.pendingLineCount(), 1);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The log directory sits under a regular file, so it cannot be created; start leaves path
    // empty, keeps an error naming the directory, and append still queues up to kPendingLimit.
    void failedStartKeepsTheErrorAndKeepsQueueing() {
        QTemporaryDir dir;
        QFile blocker(QDir(dir.path()).filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DiagnosticLogFile log(QDir(blocker.fileName()).filePath(QStringLiteral("logs")));

        test::await(log.start());
        QVERIFY(log.path().isEmpty());
        QVERIFY(log.lastError().contains(QStringLiteral("logs")));
        appendNumbered(log, QStringLiteral("line"), 2100);
        QCOMPARE(log.pendingLineCount(), DiagnosticLogFile::kPendingLimit);
        QCOMPARE(test::await(log.readAll()), QString());
    }

    // After a failed open the lines stay queued: the marker and "kept" make 2 pending, and
    // lastError names the path.
    void failedWriteKeepsTheLinesForTheNextDrain() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("vostrel_agent.log"));
        // A folder where the file should be: every open fails.
        QVERIFY(QDir().mkpath(path));
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        log.append({QStringLiteral("kept")});
        test::await(log.flush());
        QVERIFY(log.lastError().contains(path));
        QCOMPARE(log.pendingLineCount(), 2);

        // Once the folder is gone, the readAll drain writes marker, "kept" and "later" in order
        // and clears lastError.
        QVERIFY(QDir(path).removeRecursively());
        log.append({QStringLiteral("later")});
        const QStringList lines = linesOf(test::await(log.readAll()));
        QCOMPARE(lines.size(), 3);
        QVERIFY(isOpenedMarker(lines.at(0)));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("kept"), QStringLiteral("later")}));
        QVERIFY(log.lastError().isEmpty());
    }

    // flushBeforeExit writes the queue without the event loop: the file holds the marker plus all
    // 50 closing lines.
    void flushBeforeExitWritesWhatIsQueued() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        test::await(log.flush());
        // The first of these starts a drain on the disk thread; the event loop never runs again,
        // as after the application's loop has ended.
        appendNumbered(log, QStringLiteral("closing"), 50);
        log.flushBeforeExit();

        const QStringList lines = linesOf(QString::fromUtf8(fileBytes(log.path())));
        QCOMPARE(lines.size(), 51);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(lines.at(1 + i), QStringLiteral("closing %1").arg(i));
        }
    }

    // flushBeforeExit also creates the missing nested directory and the file when start never ran;
    // the queued line is written first and the marker after it.
    void flushBeforeExitOpensALogThatWasNeverStarted() {
        QTemporaryDir dir;
        const QString directory = QDir(dir.path()).filePath(QStringLiteral("support/vostrel_agent"));
        DiagnosticLogFile log(directory);
        log.append({QStringLiteral("The window could not be created")});
        log.flushBeforeExit();

        const QStringList lines = linesOf(QString::fromUtf8(fileBytes(log.path())));
        QCOMPARE(log.path(), QDir(directory).filePath(QStringLiteral("vostrel_agent.log")));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("The window could not be created"));
        QVERIFY(isOpenedMarker(lines.at(1)));
    }

    // The file holds the marker plus 450 lines; tail gives the last 400, "t 50" to "t 449", with
    // no final newline, since splitting yields exactly kTailLines parts.
    void tailIsTheLastLinesOfTheCurrentFile() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        appendNumbered(log, QStringLiteral("t"), 450);
        test::await(log.flush());

        const QStringList tail = test::await(log.tail()).split(u'\n');
        QCOMPARE(tail.size(), DiagnosticLogFile::kTailLines);
        QCOMPARE(tail.first(), QStringLiteral("t 50"));
        QCOMPARE(tail.last(), QStringLiteral("t 449"));
    }

    // Bytes that are not valid UTF-8 come back as U+FFFD, and the previous file's text precedes
    // the current file's marker.
    void readAllReplacesMalformedBytes() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        test::await(log.flush());
        QFile previous(log.previousPath());
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("old \xff line\n");
        previous.close();

        const QString text = test::await(log.readAll());
        QVERIFY(text.startsWith(QStringLiteral("old \uFFFD line\n--- log opened ")));
    }

    // The export includes lines still queued, replaces the secret, the e-mail and the card number,
    // and is gzip data that zlib inflates to the marker plus the two redacted lines.
    void exportIsRedactedAndGzipped() {
        QTemporaryDir dir;
        DiagnosticLogFile log(dir.path());
        test::await(log.start());
        log.append({QStringLiteral("│ password=hunter2; user ana@example.com"),
                    QStringLiteral("│ card 4111111111111111")});

        const std::optional<QByteArray> inflated = test::gunzip(test::await(log.exportForUpload()));
        QVERIFY(inflated.has_value());
        const QStringList lines = linesOf(QString::fromUtf8(*inflated));
        QCOMPARE(lines.size(), 3);
        QVERIFY(isOpenedMarker(lines.at(0)));
        QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("│ password=[redacted]; user [email]"),
                                            QStringLiteral("│ card [number]")}));
        // The file on this PC stays as it was written.
        QVERIFY(fileBytes(log.path()).contains("hunter2"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLogFile)
#include "tst_diagnostic_log_file.moc"
