#include "data/store/idempotency_store.h"
#include "support/log_capture.h"
#include "support/store_test_support.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// Enough marks that the kill lands in the middle of a run of them.
constexpr int kLinesBeforeKill = 60;
constexpr int kRounds = 3;

// The complete lines of the child's output; a line cut short by the kill was never reported.
void takeLines(QProcess& child, QByteArray& buffer, QStringList& lines) {
    buffer += child.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = buffer.indexOf('\n')) >= 0) {
        lines.append(QString::fromUtf8(buffer.first(end)));
        buffer.remove(0, end + 1);
    }
}

} // namespace

class TestStoreDurability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // A process killed (SIGKILL) in the middle of its marks, again and again on the same file:
    // every mark whose call had returned is there afterwards, and the file is sound.
    void everyReturnedMarkSurvivesAKill() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList reported;
        for (int round = 0; round < kRounds; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QByteArray buffer;
            QStringList lines;
            connect(&child, &QProcess::readyReadStandardOutput, this, [&] {
                takeLines(child, buffer, lines);
                if (lines.size() >= kLinesBeforeKill && child.state() == QProcess::Running) {
                    child.kill();
                }
            });
            QSignalSpy finished(&child, &QProcess::finished);
            child.start(QStringLiteral(STORE_MARK_CHILD), {dir.path(), QStringLiteral("round%1").arg(round)});
            QVERIFY(finished.wait(30000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            takeLines(child, buffer, lines);
            QVERIFY(lines.size() >= kLinesBeforeKill);
            reported += lines;
        }

        test::LogCapture log;
        const std::unique_ptr<IdempotencyStore> store = IdempotencyStore::open(dir.path());
        QVERIFY(log.lines(DiagnosticLineLevel::error).isEmpty());
        QStringList missing;
        for (const QString& key : std::as_const(reported)) {
            if (!store->alreadyPrinted(key)) {
                missing.append(key);
            }
        }
        QCOMPARE(missing, QStringList());
        const auto raw = test::openRaw(dir.path(), IdempotencyStore::kFileName);
        // Each child may have committed one more mark than it lived to report.
        const qint64 rows = test::queryNumber(*raw, "SELECT COUNT(*) FROM printed_jobs");
        QVERIFY(rows >= reported.size() && rows <= reported.size() + kRounds);
    }
};

QTEST_GUILESS_MAIN(TestStoreDurability)
#include "tst_store_durability.moc"
