// The program's own options as a person types them: help and the version are printed without a
// display, and a mistyped option is refused before any window opens.
#include "shared/app_identity.h"

#include <QtCore/QProcess>
#include <QtTest/QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersWithoutOpeningTheWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString version =
            QStringLiteral("%1 %2+%3\n")
                .arg(QLatin1String(vostrel::kProductName), QLatin1String(vostrel::kVersionName))
                .arg(vostrel::kBuildNumber);
        const QString usage = QStringLiteral("Usage: vostrel_agent [--autostart | --watchdog]\n");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
        QTest::newRow("short help") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
        QTest::newRow("help wins over a start reason")
            << QStringList{QStringLiteral("--watchdog"), QStringLiteral("--help")} << 0 << usage << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << version << QString();
        QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << 0 << version << QString();
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--autostart"), QStringLiteral("--minimised")} << 2 << QString()
            << QStringLiteral("Unknown option: --minimised\n") + usage;
        QTest::newRow("unknown option with a value")
            << QStringList{QStringLiteral("--server=https://backend.example")} << 2 << QString()
            << QStringLiteral("Unknown option: --server=https://backend.example\n") + usage;
    }

    void answersWithoutOpeningTheWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // No display at all: a window, or even the application object that opens one, would abort.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess agent;
        agent.setProcessEnvironment(environment);
        agent.start(QStringLiteral(VOSTREL_AGENT_EXECUTABLE), arguments);
        QVERIFY2(agent.waitForFinished(30000), qPrintable(agent.errorString()));
        const QString printed = QString::fromUtf8(agent.readAllStandardOutput());
        const QString complained = QString::fromUtf8(agent.readAllStandardError());
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), exitCode);
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), qPrintable(complained));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
