// The real program, started the way the watchdog starts it, on the test's X display.
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

class TestAgentProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void watchdogStartShowsWindowAndLogsReason() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        QProcess agent;
        agent.setProcessEnvironment(environment);
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.start(QStringLiteral(VOSTREL_AGENT_EXECUTABLE), {QStringLiteral("--watchdog")});
        QVERIFY2(agent.waitForStarted(10000), qPrintable(agent.errorString()));

        const QString logPath =
            home.filePath(QStringLiteral("data/com.vostrel/vostrel_agent/vostrel_agent.log"));
        const auto logText = [&logPath] {
            QFile file(logPath);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            logText().contains(QStringLiteral("Agent starting (restarted by the watchdog)")), 30000);

        const auto windowIsViewable = [] {
            QProcess xwininfo;
            xwininfo.start(QStringLiteral("xwininfo"),
                           {QStringLiteral("-name"), QStringLiteral("Vostrel Agent")});
            xwininfo.waitForFinished(5000);
            return QString::fromUtf8(xwininfo.readAllStandardOutput()).contains(QStringLiteral("IsViewable"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(windowIsViewable(), 30000);
        QCOMPARE(agent.state(), QProcess::Running);

        agent.terminate();
        QVERIFY(agent.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestAgentProcess)
#include "tst_agent_process.moc"
