#include "services/lifecycle/app_installer_service.h"
#include "services/lifecycle/linux_update_script.h"
#include "services/lifecycle/windows_update_script.h"
#include "support/test_env.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <stdexcept>

using namespace vostrel;
using namespace std::chrono_literals;

namespace {

const QString kOldLabel = QStringLiteral("0.1.11+12");
const QString kNewLabel = QStringLiteral("0.2.0+13");
const QString kProgram = QStringLiteral("vostrel_agent");
const QString kTimer = QStringLiteral("vostrel-agent-watchdog.timer");
const QString kStandDown = QStringLiteral("--user stop vostrel-agent-watchdog.timer");
const QString kStandUp = QStringLiteral("--user start vostrel-agent-watchdog.timer");
const QString kOldVersionFolder = QStringLiteral("versions/0.1.11+12");
const QString kNewVersionFolder = QStringLiteral("versions/0.2.0+13");

bool writeExecutable(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A program that only notes which version of it was started.
QByteArray stubProgram(const QString& label) {
    return QByteArray("#!/bin/sh\necho ") + label.toUtf8() + " >>\"$VOSTREL_TEST_STARTED\"\n";
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString sha256Of(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// One PC with a bundle install of the old version, a downloaded bundle of the new one, a stand-in
// for the user's service manager that notes every call, and an old agent still running.
struct BundlePc {
    QTemporaryDir dir;
    QString appRoot = dir.filePath(QStringLiteral("data"));
    QString updates = dir.filePath(QStringLiteral("data/vostrel-agent-updates"));
    QString bundle = dir.filePath(QStringLiteral("data/vostrel-agent-updates/agent-0.2.0+13.tar.gz"));
    QString systemctl = dir.filePath(QStringLiteral("systemctl"));
    QString systemctlLog = dir.filePath(QStringLiteral("systemctl.log"));
    QString started = dir.filePath(QStringLiteral("started.log"));
    QProcess oldAgent;

    bool setUp() {
        qputenv("VOSTREL_TEST_STARTED", started.toLocal8Bit());
        const QString oldProgram =
            QDir(appRoot).filePath(QStringLiteral("versions/%1/%2").arg(kOldLabel, kProgram));
        if (!writeExecutable(oldProgram, stubProgram(kOldLabel)) ||
            !QFile::link(kOldVersionFolder, QDir(appRoot).filePath(QStringLiteral("current"))) ||
            !makeBundle(bundle, kNewLabel) ||
            !writeExecutable(systemctl, QByteArray("#!/bin/sh\necho \"$*\" >>'") +
                                            systemctlLog.toLocal8Bit() + "'\nexit 0\n")) {
            return false;
        }
        oldAgent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        return oldAgent.waitForStarted(5000);
    }

    bool makeBundle(const QString& path, const QString& label) {
        const QString staging = dir.filePath(QStringLiteral("staging-") + label);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeExecutable(QDir(staging).filePath(kProgram), stubProgram(label))) {
            return false;
        }
        QProcess tar;
        tar.start(QStringLiteral("tar"),
                  {QStringLiteral("-czf"), path, QStringLiteral("-C"), staging, QStringLiteral(".")});
        return tar.waitForFinished(10000) && tar.exitCode() == 0;
    }

    QString currentTarget() const {
        return QFileInfo(QDir(appRoot).filePath(QStringLiteral("current"))).symLinkTarget();
    }
    QStringList watchdogCalls() const { return readAll(systemctlLog).split(u'\n', Qt::SkipEmptyParts); }

    QString writeHelper(const QString& sha256, std::chrono::milliseconds waitForExit = 120000ms) {
        UpdateHelperInputs inputs;
        inputs.appPath = QDir(appRoot).filePath(QStringLiteral("current/vostrel_agent"));
        inputs.logPath = QDir(updates).filePath(QStringLiteral("update.log"));
        inputs.readyMarkerPath = QDir(updates).filePath(QStringLiteral("helper-ready.txt"));
        inputs.packagePath = bundle;
        inputs.sha256 = sha256;
        inputs.waitForPid = oldAgent.processId();
        inputs.waitForExit = waitForExit;
        const QString script = QDir(updates).filePath(QStringLiteral("install-update.sh"));
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(
            LinuxUpdateScript::build(inputs, {appRoot, kNewLabel, kProgram, systemctl, kTimer}).toUtf8());
        return script;
    }

    ~BundlePc() {
        oldAgent.kill();
        oldAgent.waitForFinished(5000);
    }
};

} // namespace

class TestUpdateScripts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void windowsScriptMatchesHandWrittenFile() {
        const QString folder =
            QStringLiteral("C:\\Users\\Zoë O'Brien\\AppData\\Local\\Temp\\vostrel-agent-updates\\");
        UpdateHelperInputs inputs;
        inputs.appPath = QStringLiteral(
            "C:\\Users\\Zoë O'Brien\\AppData\\Local\\Programs\\Vostrel Agent\\vostrel_agent.exe");
        inputs.logPath = folder + QStringLiteral("update.log");
        inputs.readyMarkerPath = folder + QStringLiteral("helper-ready.txt");
        inputs.packagePath = folder + QStringLiteral("agent-1.4.0+57.exe");
        inputs.sha256 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        inputs.waitForPid = 4242;
        QFile golden(qEnvironmentVariable("VOSTREL_TEST_DATA") + QStringLiteral("/update_helper_script.ps1"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(golden.readAll()).replace(u'\n', QStringLiteral("\r\n"));
        QCOMPARE(WindowsUpdateScript::build(inputs, folder + QStringLiteral("setup.log")), expected);
        QCOMPARE(
            AppInstallerService::helperArguments(QStringLiteral("C:\\x\\install-update.ps1")).join(u' '),
            QStringLiteral("-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -File "
                           "C:\\x\\install-update.ps1"));
    }

    void refusesUnusableInputs_data() {
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("error");
        QTest::newRow("63 characters") << QString(63, u'a') << qint64(1)
                                       << QStringLiteral("sha256: must be 64 lowercase hex characters");
        QTest::newRow("upper case") << QString(64, u'A') << qint64(1)
                                    << QStringLiteral("sha256: must be 64 lowercase hex characters");
        QTest::newRow("no process") << QString(64, u'a') << qint64(0)
                                    << QStringLiteral("waitForPid: must be a process id");
    }

    void refusesUnusableInputs() {
        QFETCH(QString, sha256);
        QFETCH(qint64, pid);
        QFETCH(QString, error);
        UpdateHelperInputs inputs;
        inputs.sha256 = sha256;
        inputs.waitForPid = pid;
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0) {
                    WindowsUpdateScript::build(inputs, QStringLiteral("setup.log"));
                } else {
                    LinuxUpdateScript::build(inputs,
                                             {QStringLiteral("/data"), QStringLiteral("1.0+2"),
                                              QStringLiteral("agent"), QStringLiteral("systemctl"), kTimer});
                }
                QFAIL("no error");
            } catch (const std::invalid_argument& caught) {
                QCOMPARE(QString::fromUtf8(caught.what()), error);
            }
        }
    }

    // The whole hand-over as the agent does it: the helper starts in its own session, stands the
    // watchdog down while the old agent still runs, waits for it, switches and starts the new one.
    void installerHandsOverToTheHelper() {
        BundlePc pc;
        QVERIFY(pc.setUp());
        AppInstallerParts parts;
        parts.platform = AgentPlatform::linuxDesktop;
        parts.appRoot = pc.appRoot;
        parts.downloadDirectory = pc.updates;
        parts.executablePath =
            QDir(pc.appRoot).filePath(QStringLiteral("versions/%1/%2").arg(kOldLabel, kProgram));
        parts.processId = pc.oldAgent.processId();
        parts.systemctl = pc.systemctl;
        int exits = 0;
        int drains = 0;
        parts.exitProcess = [&exits](int) {
            ++exits;
        };
        AppInstallerService installer(parts);
        AppReleaseDto release;
        release.version = QStringLiteral("0.2.0");
        release.build = 13;
        release.downloadUrl = QStringLiteral("https://example.invalid/agent.tar.gz");
        release.sha256 = sha256Of(pc.bundle);
        release.platform = AgentPlatform::linuxDesktop;
        UpdateExitGuard guard{.isBusy = [] { return false; },
                              .installBlockedReason = [] { return std::optional<QString>(); },
                              .stopAndDrain = [&drains](std::chrono::milliseconds) -> QCoro::Task<bool> {
                                  ++drains;
                                  co_return true;
                              },
                              .closeForExit = []() -> QCoro::Task<> { co_return; },
                              .resume =
                                  [] {
                                  }};
        test::await(installer.install(pc.bundle, release, guard));
        QCOMPARE(drains, 1);
        QCOMPARE(exits, 1);

        // Stood down before the old agent has gone.
        QTRY_VERIFY_WITH_TIMEOUT(pc.watchdogCalls().contains(kStandDown), 10000);
        QCOMPARE(pc.oldAgent.state(), QProcess::Running);
        QVERIFY(pc.currentTarget().endsWith(kOldVersionFolder));

        pc.oldAgent.kill();
        QTRY_VERIFY_WITH_TIMEOUT(readAll(pc.started).contains(kNewLabel), 15000);
        QVERIFY(pc.currentTarget().endsWith(kNewVersionFolder));
        QTRY_COMPARE_WITH_TIMEOUT(pc.watchdogCalls().value(pc.watchdogCalls().size() - 1), kStandUp, 10000);
        QVERIFY(!QFile::exists(pc.bundle));
        QVERIFY(readAll(QDir(pc.updates).filePath(QStringLiteral("update.log")))
                    .contains(QStringLiteral("Switched to 0.2.0+13")));
        QVERIFY(!readAll(pc.started).contains(kOldLabel));
    }

    // A bundle replaced after the agent checked it is refused by the helper's own check; the old
    // version is started again and the watchdog stood up.
    void aBundleSwappedAfterItsDownloadIsRefused() {
        BundlePc pc;
        QVERIFY(pc.setUp());
        const QString script = pc.writeHelper(sha256Of(pc.bundle));
        QVERIFY(pc.makeBundle(pc.bundle, QStringLiteral("6.6.6+66")));
        pc.oldAgent.kill();
        QVERIFY(pc.oldAgent.waitForFinished(5000));

        QProcess helper;
        helper.start(QStringLiteral("/bin/sh"), {script});
        QVERIFY(helper.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 15000);
        QCOMPARE(helper.exitCode(), 1);
        QVERIFY(pc.currentTarget().endsWith(kOldVersionFolder));
        QVERIFY(!QDir(pc.appRoot).exists(QStringLiteral("versions/6.6.6+66")));
        QVERIFY(!QDir(pc.appRoot).exists(kNewVersionFolder));
        QVERIFY(!QFile::exists(pc.bundle));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(pc.started).contains(kOldLabel), 10000);
        QVERIFY(readAll(QDir(pc.updates).filePath(QStringLiteral("update.log")))
                    .contains(QStringLiteral("does not match the published checksum")));
        QCOMPARE(pc.watchdogCalls().last(), kStandUp);
    }

    // A helper that dies midway leaves the old version in place, and it still starts; one that is
    // asked to stop stands the watchdog up again on its way out.
    void aHelperKilledMidwayLeavesTheOldVersion_data() {
        QTest::addColumn<bool>("hard");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("SIGKILL") << true;
    }

    void aHelperKilledMidwayLeavesTheOldVersion() {
        QFETCH(bool, hard);
        BundlePc pc;
        QVERIFY(pc.setUp());
        const QString script = pc.writeHelper(sha256Of(pc.bundle));
        QProcess helper;
        helper.start(QStringLiteral("/bin/sh"), {script});
        QVERIFY(helper.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(pc.watchdogCalls().contains(kStandDown), 10000);
        if (hard) {
            helper.kill();
        } else {
            helper.terminate();
        }
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 10000);
        if (!hard) {
            QCOMPARE(pc.watchdogCalls().last(), kStandUp);
        }
        pc.oldAgent.kill();
        QVERIFY(pc.oldAgent.waitForFinished(5000));
        QVERIFY(pc.currentTarget().endsWith(kOldVersionFolder));

        // What the watchdog or the next sign-in starts.
        QProcess next;
        next.start(QDir(pc.appRoot).filePath(QStringLiteral("current/vostrel_agent")), {});
        QVERIFY(next.waitForFinished(5000));
        QCOMPARE(readAll(pc.started).trimmed(), kOldLabel);
    }

    // An agent that does not close in time is left running as it is: nothing switched, nothing
    // started beside it, the watchdog up again.
    void anAgentThatDoesNotCloseIsLeftAlone() {
        BundlePc pc;
        QVERIFY(pc.setUp());
        QProcess helper;
        helper.start(QStringLiteral("/bin/sh"), {pc.writeHelper(sha256Of(pc.bundle), 300ms)});
        QVERIFY(helper.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 10000);
        QCOMPARE(helper.exitCode(), 1);
        QCOMPARE(pc.oldAgent.state(), QProcess::Running);
        QVERIFY(pc.currentTarget().endsWith(kOldVersionFolder));
        QVERIFY(readAll(pc.started).isEmpty());
        QCOMPARE(pc.watchdogCalls().last(), kStandUp);
        QVERIFY(readAll(QDir(pc.updates).filePath(QStringLiteral("update.log")))
                    .contains(QStringLiteral("The app did not close in time. The update was cancelled.")));
    }
};

QTEST_GUILESS_MAIN(TestUpdateScripts)
#include "tst_update_scripts.moc"
