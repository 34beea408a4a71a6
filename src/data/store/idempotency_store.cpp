#include "data/store/idempotency_store.h"

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_transaction.h"
#include "data/store/store_connection.h"
#include "data/store/store_database.h"
#include "shared/logger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <string>

namespace vostrel {

namespace {

// Each file goes through every step, from the version it has; a step once shipped never changes.
const std::vector<SchemaStep> kLadder{
    // 1: printed marks.
    {
        "CREATE TABLE IF NOT EXISTS printed_jobs (idempotency_key TEXT PRIMARY KEY, job_uuid TEXT NOT NULL, "
        "printed_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_printed_at ON printed_jobs(printed_at)",
    },
    // 2: print attempts. A row means bytes of the job may have reached a printer but its printed
    // mark was never written. Builds that still wrote version 1 made the table in their new files.
    {
        "CREATE TABLE IF NOT EXISTS print_attempts (idempotency_key TEXT PRIMARY KEY, "
        "job_uuid TEXT NOT NULL, started_at INTEGER NOT NULL)",
        "CREATE INDEX idx_attempt_started_at ON print_attempts(started_at)",
    },
};

// Past the row limit the oldest rows of table go. The key just written never does, even when this
// PC's clock stepped back and it is not the newest: losing it would let the job print again after
// a restart. Runs inside the caller's transaction.
void trimOldest(SqliteDatabase& database, std::string_view table, std::string_view timeColumn,
                const QString& keptKey) {
    // Only our own table and column names go into the text; values are bound.
    const std::string from = "FROM " + std::string(table);
    SqliteStatement counting = database.prepare("SELECT COUNT(*) " + from);
    const qint64 count = counting.step() ? counting.int64(0) : 0;
    counting.run();
    if (count <= IdempotencyStore::kMaxRows) {
        return;
    }
    database
        .prepare("DELETE " + from + " WHERE rowid IN (SELECT rowid " + from +
                 " WHERE idempotency_key <> ?1 ORDER BY " + std::string(timeColumn) +
                 " ASC, rowid ASC LIMIT ?2)")
        .bind(1, keptKey)
        .bind(2, count - IdempotencyStore::kMaxRows)
        .run();
}

void writePrinted(SqliteDatabase& database, const QString& key, const QString& jobUuid, qint64 printedAt) {
    SqliteTransaction transaction(database);
    database
        .prepare(
            "INSERT OR REPLACE INTO printed_jobs (idempotency_key, job_uuid, printed_at) VALUES (?1, ?2, ?3)")
        .bind(1, key)
        .bind(2, jobUuid)
        .bind(3, printedAt)
        .run();
    database.prepare("DELETE FROM print_attempts WHERE idempotency_key = ?1").bind(1, key).run();
    trimOldest(database, "printed_jobs", "printed_at", key);
    transaction.commit();
}

void writeAttempt(SqliteDatabase& database, const QString& key, const QString& jobUuid, qint64 startedAt) {
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT OR REPLACE INTO print_attempts (idempotency_key, job_uuid, started_at) "
                 "VALUES (?1, ?2, ?3)")
        .bind(1, key)
        .bind(2, jobUuid)
        .bind(3, startedAt)
        .run();
    trimOldest(database, "print_attempts", "started_at", key);
    transaction.commit();
}

} // namespace

IdempotencyStore::IdempotencyStore(std::unique_ptr<SqliteDatabase> database, SqliteStoreOptions options)
    : _database(std::move(database))
    , _retry(options.clock)
    , _clock(std::move(options.clock)) {
}

IdempotencyStore::~IdempotencyStore() = default;

std::unique_ptr<IdempotencyStore> IdempotencyStore::open(const QString& directory,
                                                         SqliteStoreOptions options) {
    std::unique_ptr<SqliteDatabase> database =
        openStoreDatabase(directory, QString::fromUtf8(kFileName), kLadder, options);
    return std::unique_ptr<IdempotencyStore>(new IdempotencyStore(std::move(database), std::move(options)));
}

qint64 IdempotencyStore::now() const {
    return _clock->now().toMSecsSinceEpoch();
}

bool IdempotencyStore::beginPrint(const QString& key) {
    _lastPrintActivity = now();
    if (_inFlightKeys.contains(key)) {
        return false;
    }
    _inFlightKeys.insert(key);
    return true;
}

void IdempotencyStore::endPrint(const QString& key) {
    _lastPrintActivity = now();
    _inFlightKeys.remove(key);
    if (_inFlightKeys.isEmpty() && !_settledWaiters.empty()) {
        // Resumed from the event loop: the print that just ended is still unwinding here.
        for (const std::coroutine_handle<> waiter : std::exchange(_settledWaiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }
}

QCoro::Task<> IdempotencyStore::printsSettled() {
    struct Settled {
        IdempotencyStore* store;
        bool await_ready() const noexcept { return !store->hasPrintsInFlight(); }
        void await_suspend(std::coroutine_handle<> handle) { store->_settledWaiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    co_await Settled{this};
}

std::optional<QDateTime> IdempotencyStore::lastPrintActivity() const {
    if (!_lastPrintActivity) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(*_lastPrintActivity);
}

bool IdempotencyStore::alreadyPrinted(const QString& key) {
    if (_printedKeys.contains(key)) {
        return true;
    }
    SqliteStatement query =
        liveConnection(_database, kFileName)
            .prepare("SELECT idempotency_key FROM printed_jobs WHERE idempotency_key = ?1 LIMIT 1");
    query.bind(1, key);
    return query.step();
}

QCoro::Task<> IdempotencyStore::markPrinted(QString key, QString jobUuid) {
    _printedKeys.insert(key);
    const qint64 printedAt = now();
    // The write holds the connection only while it runs, never across a retry pause.
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> writing = _retry.run(QStringLiteral("markPrinted"), [connection, key, jobUuid, printedAt] {
        writePrinted(liveConnection(connection.lock(), kFileName), key, jobUuid, printedAt);
    });
    co_await writing;
}

QCoro::Task<> IdempotencyStore::markAttempted(QString key, QString jobUuid) {
    const qint64 startedAt = now();
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> writing =
        _retry.run(QStringLiteral("markAttempted"), [connection, key, jobUuid, startedAt] {
            writeAttempt(liveConnection(connection.lock(), kFileName), key, jobUuid, startedAt);
        });
    try {
        co_await writing;
    } catch (const std::exception& error) {
        logError(QStringLiteral("Could not save the print attempt of ") + key +
                     QStringLiteral("; printing anyway"),
                 error);
    }
}

QCoro::Task<> IdempotencyStore::clearAttempt(QString key) {
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> writing = _retry.run(QStringLiteral("clearAttempt"), [connection, key] {
        liveConnection(connection.lock(), kFileName)
            .prepare("DELETE FROM print_attempts WHERE idempotency_key = ?1")
            .bind(1, key)
            .run();
    });
    co_await writing;
}

bool IdempotencyStore::attemptUnfinished(const QString& key) {
    SqliteStatement query =
        liveConnection(_database, kFileName)
            .prepare("SELECT idempotency_key FROM print_attempts WHERE idempotency_key = ?1 LIMIT 1");
    query.bind(1, key);
    return query.step();
}

void IdempotencyStore::close() {
    _database.reset();
}

} // namespace vostrel
