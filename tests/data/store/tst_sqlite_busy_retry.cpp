/*
 * Tests that each retried SQLite write in the idempotency store and the offline outbox, run
 * against a file whose write lock is held by a second raw connection, pauses between attempts,
 * logs one warning per retry and either succeeds once the lock is freed or throws a lock error
 * after the last attempt. WriteUnderLock opens the store, takes the lock, runs the chosen write
 * and checks the file afterwards. PauseRecorder is passed in as the store's clock: each pause
 * returns at once and calls the test's _onPause hook, which can free the lock or close the store
 * between two attempts. Other tests check that errors other than a lock are not retried, and that
 * with the real clock the event loop keeps running during a pause.
 */
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "data/store/sqlite_busy_retry.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/store_test_support.h"
#include "support/test_env.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <chrono>

using namespace vostrel;
using namespace std::chrono_literals;

namespace {

// The three retried writes; each data row of the retry test picks one.
enum class Write { markPrinted, outboxAdd, outboxRemove };

// The same key is written by run() and looked up by written(), so the check finds exactly the row
// the write made.
const QString kKey = QStringLiteral("k1");

OfflinePrintRecord outboxRecord() {
    // A fixed timestamp so every call builds an identical record.
    return OfflinePrintRecord{kKey, QStringLiteral("3"), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000)};
}

// Expected warnings for the retries that happened, one per failed attempt; count 2 gives "attempt
// 1 of 5" and "attempt 2 of 5". The total of 5 attempts is fixed in the text.
QStringList lockWarnings(const QString& label, int count) {
    QStringList warnings;
    for (int attempt = 1; attempt <= count; ++attempt) {
        warnings.append(
            QStringLiteral("SQLite locked during %1 (attempt %2 of 5); retrying").arg(label).arg(attempt));
    }
    return warnings;
}

// One of the stores' retried writes, against a file another connection has locked.
class WriteUnderLock {
public:
    // The store is opened, and for a remove the row is seeded, before the blocker takes its lock;
    // otherwise the seeding add would itself meet the lock. BEGIN IMMEDIATE takes the write lock
    // at once and holds it until releaseLock commits.
    WriteUnderLock(Write write, const QString& directory, SqliteStoreOptions options)
        : _write(write) {
        if (write == Write::markPrinted) {
            _idempotency = IdempotencyStore::open(directory, std::move(options));
            _blocker = test::openRaw(directory, IdempotencyStore::kFileName);
        } else {
            _outbox = OfflinePrintOutbox::open(directory, std::move(options));
            if (write == Write::outboxRemove) {
                test::await(_outbox->add(outboxRecord()));
            }
            _blocker = test::openRaw(directory, OfflinePrintOutbox::kFileName);
        }
        _blocker->execute("BEGIN IMMEDIATE");
    }

    // Must match the name the store puts in its lock warnings, since lockWarnings builds the
    // expected lines from it.
    QString label() const {
        switch (_write) {
        case Write::markPrinted:
            return QStringLiteral("markPrinted");
        case Write::outboxAdd:
            return QStringLiteral("offline outbox add");
        case Write::outboxRemove:
            return QStringLiteral("offline outbox remove");
        }
        return {};
    }

    // Returns the store's task without awaiting it; the caller drives it with test::await.
    QCoro::Task<> run() {
        switch (_write) {
        case Write::markPrinted:
            return _idempotency->markPrinted(kKey, QStringLiteral("u1"));
        case Write::outboxAdd:
            return _outbox->add(outboxRecord());
        case Write::outboxRemove:
            return _outbox->remove({kKey});
        }
        // Reached only for a value outside the enum, because every case returns.
        throw std::logic_error("unknown write");
    }

    // The blocker has written nothing, so committing only frees the lock.
    void releaseLock() { _blocker->execute("COMMIT"); }

    // Whether the write reached the file.
    bool written() const {
        // The check reads through the blocker connection. markPrinted looks for its key's row. The
        // outbox counts rows: an add leaves 1, a remove leaves 0 because the constructor seeded
        // exactly one.
        if (_write == Write::markPrinted) {
            SqliteStatement query =
                _blocker->prepare("SELECT 1 FROM printed_jobs WHERE idempotency_key = ?1");
            query.bind(1, kKey);
            return query.step();
        }
        const qint64 rows = test::queryNumber(*_blocker, "SELECT COUNT(*) FROM offline_prints");
        return _write == Write::outboxAdd ? rows == 1 : rows == 0;
    }

    // Null when the fixture was built for an outbox write.
    IdempotencyStore* idempotency() const { return _idempotency.get(); }
    // Called from a pause hook, so the store is destroyed while its write is still waiting to try
    // again.
    void closeStore() {
        _idempotency.reset();
        _outbox.reset();
    }

private:
    Write _write;
    std::unique_ptr<IdempotencyStore> _idempotency;
    std::unique_ptr<OfflinePrintOutbox> _outbox;
    std::unique_ptr<SqliteDatabase> _blocker;
};

// A clock whose sleeps end at once, after telling the test how long they were.
class PauseRecorder final : public test::ManualClock {
public:
    explicit PauseRecorder(std::function<void(std::chrono::milliseconds)> onSleep)
        : _onSleep(std::move(onSleep)) {}

    // Reports the pause and finishes without waiting, so the retry runs through all its attempts
    // at once.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        _onSleep(duration);
        co_return;
    }

private:
    std::function<void(std::chrono::milliseconds)> _onSleep;
};

} // namespace

// Required so QTest::addColumn and QFETCH can carry Write values.
Q_DECLARE_METATYPE(Write)

class TestSqliteBusyRetry : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QList<qint64> _pauses;
    // Set by each test after its fixture exists; it is read at every pause.
    std::function<void()> _onPause;

    // SQLite's own wait is cut to nothing so that only the retry's pauses remain; they are
    // recorded, and whatever the test does at a pause runs while the write waits.
    SqliteStoreOptions recordingOptions() {
        SqliteStoreOptions options;
        options.busyTimeout = 0ms;
        // The pause is appended before the hook runs, so inside the hook _pauses.size() is the
        // number of the pause now under way, starting at 1.
        options.clock = std::make_shared<PauseRecorder>([this](std::chrono::milliseconds pause) {
            _pauses.append(pause.count());
            if (_onPause) {
                _onPause();
            }
        });
        return options;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Each test starts with a new directory and no hook, so a hook that captured an earlier test's
    // fixture by reference is never called.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _pauses.clear();
        _onPause = nullptr;
    }

    // releaseAtPause is the pause at which the lock is freed. Because the hook only sees sizes of
    // 1 and up, 0 means the lock is never freed.
    void lockedWritesAreRetriedWithGrowingPauses_data() {
        QTest::addColumn<Write>("write");
        QTest::addColumn<int>("releaseAtPause");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("markPrinted, lock freed before the fifth attempt") << Write::markPrinted << 4 << true;
        QTest::newRow("markPrinted, locked throughout") << Write::markPrinted << 0 << false;
        QTest::newRow("outbox add, lock freed before the fifth attempt") << Write::outboxAdd << 4 << true;
        QTest::newRow("outbox add, locked throughout") << Write::outboxAdd << 0 << false;
        QTest::newRow("outbox remove, lock freed before the second attempt")
            << Write::outboxRemove << 1 << true;
        QTest::newRow("outbox remove, locked throughout") << Write::outboxRemove << 0 << false;
    }

    void lockedWritesAreRetriedWithGrowingPauses() {
        QFETCH(Write, write);
        QFETCH(int, releaseAtPause);
        QFETCH(bool, succeeds);
        WriteUnderLock fixture(write, _dir->path(), recordingOptions());
        // With releaseAtPause 4, pauses 1 to 3 leave the lock held, and the fourth frees it, so
        // attempt 5 succeeds after four pauses and four warnings. With 1, attempt 2 succeeds after
        // one pause.
        _onPause = [&] {
            if (static_cast<int>(_pauses.size()) == releaseAtPause) {
                fixture.releaseLock();
            }
        };
        test::LogCapture log;

        if (succeeds) {
            test::await(fixture.run());
        } else {
            try {
                test::await(fixture.run());
                QFAIL("the write passed although the file stayed locked");
            } catch (const SqliteException& error) {
                QVERIFY(error.isLockError());
                QVERIFY(SqliteBusyRetry::isLockError(error));
            }
            // Freed here so that, as in the success rows, written() runs after the blocker's
            // transaction has ended.
            fixture.releaseLock();
        }

        // A write that never gets the lock makes 5 attempts with a pause between each pair, so it
        // pauses 4 times.
        const int pauses = succeeds ? releaseAtPause : 4;
        // The expected pauses grow as 100 ms times the square of the pause number: 100, 400, 900,
        // 1600.
        QCOMPARE(_pauses, QList<qint64>({100, 400, 900, 1600}).first(pauses));
        QCOMPARE(log.lines(DiagnosticLineLevel::warning), lockWarnings(fixture.label(), pauses));
        QCOMPARE(fixture.written(), succeeds);
        if (write == Write::markPrinted) {
            // Even a mark that could not be written keeps this process from printing the key again.
            QVERIFY(fixture.idempotency()->alreadyPrinted(kKey));
        }
    }

    void otherErrorsAreNotRetried() {
        // Closing the store before writing makes markPrinted fail with an error that is not a lock
        // error.
        const std::unique_ptr<IdempotencyStore> store =
            IdempotencyStore::open(_dir->path(), recordingOptions());
        store->close();
        test::LogCapture log;
        QVERIFY_THROWS_EXCEPTION(SqliteException,
                                 test::await(store->markPrinted(kKey, QStringLiteral("u1"))));
        // No pause and no warning shows that the failure was passed on at the first attempt.
        QVERIFY(_pauses.isEmpty());
        QVERIFY(log.lines(DiagnosticLineLevel::warning).isEmpty());
    }

    void closingTheStoreDuringAPauseEndsTheWrite() {
        WriteUnderLock fixture(Write::markPrinted, _dir->path(), recordingOptions());
        // At the first pause the lock is freed and the store is closed together, so the next
        // attempt fails because the store is closed, not because of the lock.
        _onPause = [&] {
            fixture.releaseLock();
            fixture.closeStore();
        };
        try {
            test::await(fixture.run());
            QFAIL("the write passed on a closed store");
        } catch (const SqliteException& error) {
            QVERIFY(!error.isLockError());
        }
        // Only one pause: the error after closing is not retried.
        QCOMPARE(_pauses.size(), 1);
        QVERIFY(!fixture.written());
    }

    // The pause is a timer, not a sleep: the event loop runs meanwhile (here it frees the lock),
    // and reads go on while another connection writes.
    void thePauseLeavesTheEventLoopRunning() {
        // No PauseRecorder here, so the store uses its own clock and the pause really waits.
        SqliteStoreOptions options;
        options.busyTimeout = 0ms;
        WriteUnderLock fixture(Write::markPrinted, _dir->path(), options);
        // This read succeeds even though the blocker holds the write lock, which is the point of
        // the comment above.
        QVERIFY(!fixture.idempotency()->alreadyPrinted(QStringLiteral("other")));
        test::LogCapture log;
        // A zero-delay timer fires only when the event loop runs, which here can only happen
        // during the retry's pause; the write can succeed only if the loop kept running.
        QTimer::singleShot(0, [&] { fixture.releaseLock(); });

        test::await(fixture.run());

        QVERIFY(fixture.written());
        // Exactly one attempt met the lock before the timer freed it.
        QCOMPARE(log.lines(DiagnosticLineLevel::warning), lockWarnings(QStringLiteral("markPrinted"), 1));
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestSqliteBusyRetry)
#include "tst_sqlite_busy_retry.moc"
