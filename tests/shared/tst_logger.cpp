/*
 * Tests the logging calls end to end: each block is checked on standard error, in
 * DiagnosticLogFile's pending count and in RemoteLogBuffer, Qt's own messages go through
 * installQtMessageRouting, and a console file setting diverts console output. StderrCapture swaps
 * descriptor 2 for a temporary file so printed text can be read back, and messageLines picks the
 * buffer lines starting "│ msg ", which is why test messages begin with msg. init and cleanup
 * restart buffer collection and put back any replaced Qt handler, so each test sees only its own
 * output.
 */
#include "shared/logger.h"

#include "shared/diagnostic_log_file.h"
#include "shared/remote_log_buffer.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <cstdio>
#include <unistd.h>

using namespace vostrel;

namespace {

Q_LOGGING_CATEGORY(lcPrinting, "vostrel.printing")

// What the process writes to stderr while it lives.
class StderrCapture {
public:
    // Flushes stdio first so earlier buffered output is not captured, keeps a duplicate of the
    // real stderr descriptor, then points descriptor 2 at the temporary file.
    StderrCapture() {
        _file.open();
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        ::dup2(_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Not copyable: two copies would each restore and close the same saved descriptor.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores stderr before reading, which flushes stdio's buffer into the file, then reads from
    // the start; later output goes to the real stderr again.
    QByteArray text() {
        restore();
        _file.seek(0);
        return _file.readAll();
    }

private:
    // Runs at most once: setting _saved to -1 makes the destructor after text() do nothing.
    void restore() {
        if (_saved >= 0) {
            std::fflush(stderr);
            ::dup2(_saved, STDERR_FILENO);
            ::close(_saved);
            _saved = -1;
        }
    }

    QTemporaryFile _file;
    // Duplicate of the original stderr descriptor, or -1 once restored.
    int _saved = -1;
};

// The lines of the buffer that carry a message (not rules or times), with their levels.
QList<std::pair<QString, DiagnosticLineLevel>> messageLines() {
    QList<std::pair<QString, DiagnosticLineLevel>> found;
    // Asking for the buffer's whole capacity makes every collected line visible here.
    for (const DiagnosticLineDto& line : RemoteLogBuffer::instance().take(RemoteLogBuffer::kCapacity)) {
        if (line.text.startsWith(QStringLiteral("│ msg "))) {
            // mid(2) drops the "│ " prefix.
            found.append({line.text.mid(2), line.level});
        }
    }
    return found;
}

} // namespace

class TestLogger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Stopping and restarting collection gives each test an empty buffer, which the length checks
    // rely on.
    void init() {
        RemoteLogBuffer::instance().stopCollecting();
        RemoteLogBuffer::instance().startCollecting();
    }
    // Puts back the handler installQtMessageRouting replaced, so routing does not carry into the
    // next test.
    void cleanup() {
        RemoteLogBuffer::instance().stopCollecting();
        if (_previousHandler != nullptr) {
            qInstallMessageHandler(_previousHandler);
            _previousHandler = nullptr;
        }
    }

    // logDebug reaches no output: stderr stays empty, the file's pending count is unchanged and
    // the buffer holds nothing.
    void debugWritesNothingAnywhere() {
        const int pending = DiagnosticLogFile::instance().pendingLineCount();
        StderrCapture console;
        logDebug(QStringLiteral("msg polling every second"));
        QVERIFY(console.text().isEmpty());
        QCOMPARE(DiagnosticLogFile::instance().pendingLineCount(), pending);
        QCOMPARE(RemoteLogBuffer::instance().length(), 0);
    }

    // One warning block reaches all three outputs: each printed line is one pending file line and
    // one buffer line, and only the message line carries the msg marker, at warning level.
    void oneBlockReachesEveryOutput() {
        const int pending = DiagnosticLogFile::instance().pendingLineCount();
        StderrCapture console;
        logWarning(QStringLiteral("msg printer kitchen offline"), QStringLiteral("Connection refused"));
        const QString printed = QString::fromUtf8(console.text());

        QVERIFY(printed.startsWith(u'┌' + QString(99, u'─') + u'\n'));
        QVERIFY(printed.contains(QStringLiteral("│ Connection refused\n")));
        QVERIFY(printed.contains(QStringLiteral("│ msg printer kitchen offline\n")));
        const int blockLines = static_cast<int>(printed.count(u'\n'));
        QCOMPARE(DiagnosticLogFile::instance().pendingLineCount(), pending + blockLines);
        QCOMPARE(RemoteLogBuffer::instance().length(), blockLines);
        QCOMPARE(messageLines(),
                 (QList<std::pair<QString, DiagnosticLineLevel>>{
                     {QStringLiteral("msg printer kitchen offline"), DiagnosticLineLevel::warning}}));
    }

    // qDebug is dropped; info, warning and critical map to the info, warning and error levels.
    void qtMessagesAreRoutedByLevel() {
        _previousHandler = installQtMessageRouting();
        qDebug("msg debug from Qt");
        qInfo("msg info from Qt");
        qWarning("msg warning from Qt");
        qCritical("msg critical from Qt");
        QCOMPARE(messageLines(), (QList<std::pair<QString, DiagnosticLineLevel>>{
                                     {QStringLiteral("msg info from Qt"), DiagnosticLineLevel::info},
                                     {QStringLiteral("msg warning from Qt"), DiagnosticLineLevel::warning},
                                     {QStringLiteral("msg critical from Qt"), DiagnosticLineLevel::error},
                                 }));
    }

    // The category goes in front of a message that is not in Qt's default one.
    void qtCategoryIsKept() {
        _previousHandler = installQtMessageRouting();
        qCWarning(lcPrinting, "send queue stalled");
        bool found = false;
        for (const DiagnosticLineDto& line : RemoteLogBuffer::instance().take(RemoteLogBuffer::kCapacity)) {
            found = found || line.text == QStringLiteral("│ vostrel.printing: send queue stalled");
        }
        QVERIFY(found);
    }

    // A worker thread's message is not yet in the buffer when the thread ends;
    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop until it arrives, for up to ten seconds.
    void messageFromAnotherThreadIsHandedToTheLoop() {
        _previousHandler = installQtMessageRouting();
        std::unique_ptr<QThread> worker(QThread::create([] { qWarning("msg from a worker thread"); }));
        worker->start();
        QVERIFY(worker->wait(10'000));
        // Queued for the event loop, not written into the buffer from the worker.
        QCOMPARE(RemoteLogBuffer::instance().length(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(RemoteLogBuffer::instance().length() > 0, 10'000);
        QCOMPARE(messageLines(),
                 (QList<std::pair<QString, DiagnosticLineLevel>>{
                     {QStringLiteral("msg from a worker thread"), DiagnosticLineLevel::warning}}));
    }

    // A development run reads the console in a file and keeps standard error for what needs a look.
    void aConsoleFileTakesEveryBlockAndStandardErrorOnlyWarningsAndErrors() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("console.log"));
        // A path under a directory that does not exist is refused, so setConsoleLogFile returns
        // false.
        QVERIFY(!setConsoleLogFile(dir.filePath(QStringLiteral("missing/console.log"))));
        qputenv(kConsoleLogFileVariable, path.toUtf8());
        StderrCapture console;
        // The variable names the file and the setting is applied from it; the announcement line
        // goes to both the file and stderr.
        applyConsoleLogFileSetting();
        logInfo(QStringLiteral("msg polling resumed"));
        logError(QStringLiteral("msg printer kitchen offline"));
        // An empty path turns the console file off and succeeds; afterwards info lines reach
        // stderr again and no longer the file.
        QVERIFY(setConsoleLogFile(QString()));
        qunsetenv(kConsoleLogFileVariable);
        logInfo(QStringLiteral("msg back on standard error"));
        const QString shown = QString::fromUtf8(console.text());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString kept = QString::fromUtf8(file.readAll());

        const QString announced = QStringLiteral("│ Development only: the console's lines go to ") + path;
        QVERIFY2(kept.contains(announced) && kept.contains(QStringLiteral("│ msg polling resumed\n")) &&
                     kept.contains(QStringLiteral("│ msg printer kitchen offline\n")),
                 qPrintable(kept));
        QVERIFY(!kept.contains(QStringLiteral("msg back on standard error")));
        QVERIFY2(shown.contains(announced) &&
                     shown.contains(QStringLiteral("│ msg printer kitchen offline\n")) &&
                     shown.contains(QStringLiteral("│ msg back on standard error\n")),
                 qPrintable(shown));
        // While the file was active, info lines were kept off stderr, and only the error line
        // showed there.
        QVERIFY(!shown.contains(QStringLiteral("msg polling resumed")));
    }

private:
    // Handler returned by installQtMessageRouting, non-null only while a routing test has
    // installed it.
    QtMessageHandler _previousHandler = nullptr;
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
