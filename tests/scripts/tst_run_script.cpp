// The run command as a newcomer uses it, twice on one demo home and with no display: each run
// prints the sample receipts (a second simulator's jobs are new to the agent), says which private
// display it uses, and Ctrl-C leaves no process it started and no temporary file it made.
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QtTest>

#include <csignal>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The live processes in the session the run started, or that inherited its tag: whatever it
// started, also what left that session (daemons, Xvfb).
QStringList survivors(qint64 session, const QByteArray& tag) {
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids) {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        // After the command name in parentheses: state, parent, group, session.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 4 || fields[0] == "Z") {
            continue;
        }
        const bool inSession = fields[3].toLongLong() == session;
        if (inSession || readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(tag)) {
            found.append(pid + u' ' +
                         QString::fromUtf8(readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)))
                             .replace(QChar(u'\0'), QChar(u' ')));
        }
    }
    return found;
}

} // namespace

class TestRunScript : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

    QString path(const QString& name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        vostrel::test::initTestEnvironment();
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    }

    void everyRunPrintsAndCtrlCLeavesNothingBehind() {
        for (int run = 1; run <= 2; ++run) {
            const QString receipts = path(QStringLiteral("receipts-%1").arg(run));
            const QByteArray tag = "VOSTREL_RUN_TEST_TAG=" + QUuid::createUuid().toByteArray(QUuid::Id128);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name :
                 {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                  "VOSTREL_IN_SESSION", "VOSTREL_ISOLATE", "QT_QPA_PLATFORM"}) {
                environment.remove(QString::fromLatin1(name));
            }
            environment.insert(QStringLiteral("VOSTREL_RUN_PREBUILT"), QStringLiteral(VOSTREL_BUILD_DIR));
            environment.insert(QStringLiteral("VOSTREL_DEMO_HOME"), path(QStringLiteral("demo-home")));
            environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
            environment.insert(QString::fromLatin1(tag.split('=')[0]),
                               QString::fromLatin1(tag.split('=')[1]));

            QProcess script;
            script.setProcessEnvironment(environment);
            script.setProcessChannelMode(QProcess::MergedChannels);
            // A session of its own, as a terminal gives a command, so Ctrl-C goes to its whole group.
            script.setChildProcessModifier([] { ::setsid(); });
            script.start(QStringLiteral("bash"),
                         {QStringLiteral(VOSTREL_SOURCE_DIR "/scripts/run.sh"), receipts});
            QVERIFY2(script.waitForStarted(10000), qPrintable(script.errorString()));
            const qint64 session = script.processId();

            QString output;
            const auto printed = [&] {
                output += QString::fromUtf8(script.readAll());
                return output.count(QRegularExpression(QStringLiteral("(^|\\n)printed "))) >= 4 ||
                       script.state() == QProcess::NotRunning;
            };
            QVERIFY(QTest::qWaitFor(printed, 240000));
            QVERIFY2(script.state() == QProcess::Running, qPrintable(output));
            const QRegularExpressionMatch display =
                QRegularExpression(QStringLiteral("private display :(\\d+)")).match(output);
            QVERIFY2(display.hasMatch(), qPrintable(output));

            QCOMPARE(::kill(-pid_t(session), SIGINT), 0);
            QVERIFY(QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 60000));
            output += QString::fromUtf8(script.readAll());
            QCOMPARE(script.exitStatus(), QProcess::NormalExit);
            QCOMPARE(script.exitCode(), 130);

            QStringList left;
            QVERIFY2(QTest::qWaitFor([&] { return (left = survivors(session, tag)).isEmpty(); }, 15000),
                     qPrintable(left.join(u'\n')));
            const QStringList temporary =
                QDir(path(QStringLiteral("tmp")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            QVERIFY2(temporary.isEmpty(), qPrintable(temporary.join(u' ')));
            QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display.captured(1))));

            // One line per receipt, naming a file that holds it; the agent's log blocks are kept
            // out of the way, and the bus says nothing.
            const QRegularExpression receiptLine(
                QStringLiteral("printed (Cashier|Kitchen): Order #\\d+, \\d+ "
                               "bytes -> (\\S+)"));
            int receiptsSeen = 0;
            for (auto match = receiptLine.globalMatch(output); match.hasNext(); ++receiptsSeen) {
                const QString file = match.next().captured(2);
                QVERIFY2(file.startsWith(receipts) && QFile::exists(file), qPrintable(file));
            }
            QCOMPARE(receiptsSeen, 4);
            QVERIFY2(!output.contains(u'┌') && !output.contains(QStringLiteral("Failed to set fd limit")),
                     qPrintable(output));
            QVERIFY(readAll(path(QStringLiteral("demo-home/agent-console.log"))).contains("Agent starting"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_run_script.moc"
