/*
 * Runs each test function against a new temporary directory and a manual clock that starts at
 * kStart, so every time the idempotency store records is kStart plus whatever the test advanced.
 * Results are read back in three ways: through the store's own queries, by reopening the store to
 * see what reached the file, and through a second raw connection that reads rows or plants them
 * directly. The tests cover in-flight keys that live only in memory, printed marks and ledger
 * states that survive a restart, a write failure forced by a trigger, overwriting a mark, and
 * which row goes when a full table takes one more.
 */
#include "data/store/idempotency_store.h"
#include "data/store/sqlite_transaction.h"
#include "support/manual_clock.h"
#include "support/store_test_support.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// The manual clock's starting time in milliseconds since the epoch; expected timestamps are
// written as offsets from it.
constexpr qint64 kStart = 1'700'000'000'000;

// One printed_jobs row as stored, so tests can check the job uuid and time that the store's API
// does not return.
struct PrintedRow {
    QString jobUuid;
    qint64 printedAt = 0;
};

// Reads only the first matching row; a step() that finds nothing yields nullopt.
std::optional<PrintedRow> printedRow(SqliteDatabase& database, const QString& key) {
    SqliteStatement query =
        database.prepare("SELECT job_uuid, printed_at FROM printed_jobs WHERE idempotency_key = ?1");
    query.bind(1, key);
    if (!query.step()) {
        return std::nullopt;
    }
    return PrintedRow{query.text(0), query.int64(1)};
}

} // namespace

class TestIdempotencyStore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<test::ManualClock> _clock;

    // Every store shares _clock, so advancing it moves the time the store stamps on marks and on
    // print activity.
    std::unique_ptr<IdempotencyStore> openStore() {
        return IdempotencyStore::open(_dir->path(), SqliteStoreOptions{.clock = _clock});
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Runs before each test function. Replacing _dir deletes the previous temporary directory, so
    // no test sees another test's database file.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _clock = std::make_shared<test::ManualClock>(QDateTime::fromMSecsSinceEpoch(kStart, Qt::UTC));
    }

    // beginPrint returns false for a key that is already in flight. After endPrint("a") at kStart
    // + 7000, lastPrintActivity reports that end time. "b" keeps hasPrintsInFlight true, and an
    // ended key can begin again.
    void inFlightKeysLetOneRunOfAKeyPrint() {
        const auto store = openStore();
        QVERIFY(!store->hasPrintsInFlight());
        QVERIFY(!store->lastPrintActivity().has_value());

        QVERIFY(store->beginPrint(QStringLiteral("a")));
        QVERIFY(!store->beginPrint(QStringLiteral("a")));
        QVERIFY(store->beginPrint(QStringLiteral("b")));
        QVERIFY(store->hasPrintsInFlight());

        _clock->advance(std::chrono::milliseconds(7000));
        store->endPrint(QStringLiteral("a"));
        QCOMPARE(store->lastPrintActivity(), QDateTime::fromMSecsSinceEpoch(kStart + 7000));
        QVERIFY(store->hasPrintsInFlight());
        QVERIFY(store->beginPrint(QStringLiteral("a")));
        store->endPrint(QStringLiteral("a"));
        store->endPrint(QStringLiteral("b"));
        QVERIFY(!store->hasPrintsInFlight());
    }

    void marksOutliveTheProcessAndInFlightKeysDoNot() {
        auto store = openStore();
        QVERIFY(!store->alreadyPrinted(QStringLiteral("k1")));
        QVERIFY(store->beginPrint(QStringLiteral("k2")));
        test::await(store->markPrinted(QStringLiteral("k1"), QStringLiteral("u1")));
        QVERIFY(store->alreadyPrinted(QStringLiteral("k1")));
        // Dropping the store closes the file as the process ending would.
        store.reset();

        QVERIFY(QFile::exists(QDir(_dir->path()).filePath(QStringLiteral("vostrel_agent.db"))));
        store = openStore();
        QVERIFY(store->alreadyPrinted(QStringLiteral("k1")));
        // k2 was begun but never marked, so the reopened store does not count it as printed, and
        // beginPrint accepts it again.
        QVERIFY(!store->alreadyPrinted(QStringLiteral("k2")));
        QVERIFY(!store->hasPrintsInFlight());
        QVERIFY(store->beginPrint(QStringLiteral("k2")));
    }

    // A key's whole lifecycle, each state read back after a restart as well as in the same run.
    void aKeysLedgerStateOutlivesTheProcess() {
        auto store = openStore();
        const QString key = QStringLiteral("k");
        // Closes and reopens the store, then reads the key from the new instance; after each call
        // `store` is that new instance.
        const auto stateAfterRestart = [&] {
            store.reset();
            store = openStore();
            return store->lookup(key);
        };
        QCOMPARE(store->lookup(key).state, PrintLedgerState::none);

        test::await(store->markAttempted(key, QStringLiteral("u")));
        QCOMPARE(store->lookup(key).state, PrintLedgerState::attempted);
        // since is the clock time when markAttempted ran, which is still kStart because the clock
        // has not moved yet.
        QCOMPARE(stateAfterRestart().since, QDateTime::fromMSecsSinceEpoch(kStart));

        // Nothing reached the paper: the attempt goes; a doubtful outcome stays whatever comes after.
        test::await(store->clearAttempt(key));
        QCOMPARE(stateAfterRestart().state, PrintLedgerState::none);
        test::await(store->markAttempted(key, QStringLiteral("u")));
        _clock->advance(std::chrono::milliseconds(30'000));
        test::await(store->markUncertain(key, QStringLiteral("u"), QStringLiteral("The printer stalled")));
        test::await(store->clearAttempt(key));
        const PrintLedgerEntry uncertain = stateAfterRestart();
        QCOMPARE(uncertain.state, PrintLedgerState::uncertain);
        QCOMPARE(uncertain.reason, QStringLiteral("The printer stalled"));
        // The time is that of markUncertain (kStart + 30'000), not that of the earlier
        // markAttempted (kStart).
        QCOMPARE(uncertain.since, QDateTime::fromMSecsSinceEpoch(kStart + 30'000));
        // Only the printed state counts as already printed; an uncertain key does not.
        QVERIFY(!store->alreadyPrinted(key));

        // The operator's ways out.
        test::await(store->releaseForReprint(key));
        QCOMPARE(store->lookup(key).state, PrintLedgerState::none);
        QCOMPARE(stateAfterRestart().state, PrintLedgerState::none);
        // Second way out: markPrinted replaces an uncertain state with printed, in memory and on
        // disk.
        test::await(store->markUncertain(key, QStringLiteral("u"), QStringLiteral("The printer stalled")));
        test::await(store->markPrinted(key, QStringLiteral("u")));
        QCOMPARE(store->lookup(key).state, PrintLedgerState::printed);
        QCOMPARE(stateAfterRestart().state, PrintLedgerState::printed);
    }

    // A doubtful outcome that cannot be written still holds for the rest of the run.
    void anUncertainMarkThatCannotBeWrittenHoldsForTheProcess() {
        const auto store = openStore();
        // The trigger fails every insert into print_attempts, so the store's write fails while its
        // own connection stays open.
        test::openRaw(_dir->path(), IdempotencyStore::kFileName)
            ->execute("CREATE TRIGGER full_disk BEFORE INSERT ON print_attempts "
                      "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
        QVERIFY_THROWS_EXCEPTION(SqliteException,
                                 test::await(store->markUncertain(QStringLiteral("k"), QStringLiteral("u"),
                                                                  QStringLiteral("why"))));
        // The lookup still reports uncertain with its reason, even though the insert that
        // markUncertain attempted failed.
        QCOMPARE(store->lookup(QStringLiteral("k")).state, PrintLedgerState::uncertain);
        QCOMPARE(store->lookup(QStringLiteral("k")).reason, QStringLiteral("why"));
    }

    // The second markPrinted of k1 stays in the one row: job_uuid becomes u2 and printed_at
    // becomes kStart + 1000.
    void markingAKeyAgainKeepsOneRowWithTheLaterPrint() {
        const auto store = openStore();
        test::await(store->markPrinted(QStringLiteral("k1"), QStringLiteral("u1")));
        _clock->advance(std::chrono::milliseconds(1000));
        test::await(store->markPrinted(QStringLiteral("k1"), QStringLiteral("u2")));

        const auto raw = test::openRaw(_dir->path(), IdempotencyStore::kFileName);
        QCOMPARE(test::queryNumber(*raw, "SELECT COUNT(*) FROM printed_jobs"), 1);
        const std::optional<PrintedRow> row = printedRow(*raw, QStringLiteral("k1"));
        QVERIFY(row.has_value());
        QCOMPARE(row->jobUuid, QStringLiteral("u2"));
        QCOMPARE(row->printedAt, kStart + 1000);
    }

    // Each row fills one table with kMaxRows seeds stamped firstSeedAt + i, so seed-0 is always
    // the oldest seed. With kStart + 10'000 every seed is newer than the mark made at kStart.
    void markPastTheLimitRemovesExactlyTheOldestOtherRow_data() {
        QTest::addColumn<bool>("attempts");
        QTest::addColumn<qint64>("firstSeedAt");
        QTest::newRow("printed, seeded rows older") << false << kStart - 10'000;
        // This PC's clock stepped back: the new mark is the oldest row, and must stay anyway.
        QTest::newRow("printed, clock stepped back") << false << kStart + 10'000;
        QTest::newRow("attempted, seeded rows older") << true << kStart - 10'000;
        QTest::newRow("attempted, clock stepped back") << true << kStart + 10'000;
    }

    // Before the mark, the table holds exactly kMaxRows rows. Afterwards the count is still
    // kMaxRows, "new" is present, seed-0 is gone and seed-1 remains. So exactly one row is
    // evicted, and it is never the row just written.
    void markPastTheLimitRemovesExactlyTheOldestOtherRow() {
        QFETCH(bool, attempts);
        QFETCH(qint64, firstSeedAt);
        auto store = openStore();
        {
            const auto raw = test::openRaw(_dir->path(), IdempotencyStore::kFileName);
            // One transaction makes all kMaxRows inserts a single commit.
            SqliteTransaction transaction(*raw);
            for (int i = 0; i < IdempotencyStore::kMaxRows; ++i) {
                // printed_jobs takes three values by position (key, job uuid, time), while
                // print_attempts names the three columns it fills.
                raw->prepare(attempts ? "INSERT INTO print_attempts (idempotency_key, job_uuid, started_at) "
                                        "VALUES (?1, ?2, ?3)"
                                      : "INSERT INTO printed_jobs VALUES (?1, ?2, ?3)")
                    .bind(1, QStringLiteral("seed-") + QString::number(i))
                    .bind(2, QStringLiteral("uuid"))
                    .bind(3, firstSeedAt + i)
                    .run();
            }
            transaction.commit();
        }

        if (attempts) {
            test::await(store->markAttempted(QStringLiteral("new"), QStringLiteral("u-new")));
            QVERIFY(store->attemptUnfinished(QStringLiteral("new")));
        } else {
            test::await(store->markPrinted(QStringLiteral("new"), QStringLiteral("u-new")));
            QVERIFY(store->alreadyPrinted(QStringLiteral("new")));
        }
        store.reset();

        const auto raw = test::openRaw(_dir->path(), IdempotencyStore::kFileName);
        const char* table = attempts ? "print_attempts" : "printed_jobs";
        // The table name is pasted into the SQL because SQLite can bind only values, not
        // identifiers.
        const auto has = [&](const QString& key) {
            SqliteStatement query =
                raw->prepare("SELECT 1 FROM " + std::string(table) + " WHERE idempotency_key = ?1");
            query.bind(1, key);
            return query.step();
        };
        QCOMPARE(test::queryNumber(*raw, ("SELECT COUNT(*) FROM " + std::string(table)).c_str()),
                 qint64(IdempotencyStore::kMaxRows));
        QVERIFY(has(QStringLiteral("new")));
        QVERIFY(!has(QStringLiteral("seed-0")));
        QVERIFY(has(QStringLiteral("seed-1")));
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestIdempotencyStore)
#include "tst_idempotency_store.moc"
