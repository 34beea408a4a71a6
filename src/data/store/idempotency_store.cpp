#include "data/store/idempotency_store.h"

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_transaction.h"
#include "data/store/store_connection.h"
#include "data/store/store_database.h"
#include "shared/logger.h"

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
    // 2: print attempts and the uncertain outcome. A row means bytes of the job may have reached a
    // printer but its printed mark was never written: the agent stopped mid-print (no uncertain
    // time), or the outcome was uncertain. Builds that still wrote version 1 made the table, without
    // the outcome, in their new files.
    {
        "CREATE TABLE IF NOT EXISTS print_attempts (idempotency_key TEXT PRIMARY KEY, "
        "job_uuid TEXT NOT NULL, started_at INTEGER NOT NULL)",
        "ALTER TABLE print_attempts ADD COLUMN uncertain_reason TEXT",
        "ALTER TABLE print_attempts ADD COLUMN uncertain_at INTEGER",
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

// Keeps the attempt's start when there is one; without (its mark could not be written) the doubt
// is its start.
void writeUncertain(SqliteDatabase& database, const QString& key, const QString& jobUuid,
                    const QString& reason, qint64 at) {
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT INTO print_attempts (idempotency_key, job_uuid, started_at, uncertain_reason, "
                 "uncertain_at) VALUES (?1, ?2, ?4, ?3, ?4) ON CONFLICT (idempotency_key) DO UPDATE SET "
                 "job_uuid = ?2, uncertain_reason = ?3, uncertain_at = ?4")
        .bind(1, key)
        .bind(2, jobUuid)
        .bind(3, reason)
        .bind(4, at)
        .run();
    trimOldest(database, "print_attempts", "started_at", key);
    transaction.commit();
}

QDateTime timeOf(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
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
    if (_inFlightKeys.isEmpty()) {
        _settledWaiters.wake();
    }
}

QCoro::Task<> IdempotencyStore::printsSettled() {
    if (hasPrintsInFlight()) {
        co_await _settledWaiters.next();
    }
}

std::optional<QDateTime> IdempotencyStore::lastPrintActivity() const {
    if (!_lastPrintActivity) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(*_lastPrintActivity);
}

PrintLedgerEntry IdempotencyStore::lookup(const QString& key) {
    if (_printedKeys.contains(key)) {
        return PrintLedgerEntry{PrintLedgerState::printed, {}, {}};
    }
    SqliteDatabase& database = liveConnection(_database, kFileName);
    SqliteStatement printed =
        database.prepare("SELECT printed_at FROM printed_jobs WHERE idempotency_key = ?1 LIMIT 1");
    printed.bind(1, key);
    if (printed.step()) {
        return PrintLedgerEntry{PrintLedgerState::printed, {}, timeOf(printed.int64(0))};
    }
    if (const auto uncertain = _uncertain.constFind(key); uncertain != _uncertain.cend()) {
        return *uncertain;
    }
    SqliteStatement attempt = database.prepare("SELECT started_at, uncertain_reason, uncertain_at FROM "
                                               "print_attempts WHERE idempotency_key = ?1 LIMIT 1");
    attempt.bind(1, key);
    if (!attempt.step()) {
        return {};
    }
    if (attempt.isNull(2)) {
        return PrintLedgerEntry{PrintLedgerState::attempted, {}, timeOf(attempt.int64(0))};
    }
    return PrintLedgerEntry{PrintLedgerState::uncertain, attempt.isNull(1) ? QString() : attempt.text(1),
                            timeOf(attempt.int64(2))};
}

bool IdempotencyStore::alreadyPrinted(const QString& key) {
    return lookup(key).state == PrintLedgerState::printed;
}

bool IdempotencyStore::attemptUnfinished(const QString& key) {
    const PrintLedgerState state = lookup(key).state;
    return state == PrintLedgerState::attempted || state == PrintLedgerState::uncertain;
}

QCoro::Task<> IdempotencyStore::markPrinted(QString key, QString jobUuid) {
    _printedKeys.insert(key);
    _uncertain.remove(key);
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
    return _deleteAttempt(QStringLiteral("clearAttempt"), std::move(key),
                          "DELETE FROM print_attempts WHERE idempotency_key = ?1 AND uncertain_at IS NULL");
}

QCoro::Task<> IdempotencyStore::markUncertain(QString key, QString jobUuid, QString reason) {
    const qint64 at = now();
    _uncertain.insert(key, PrintLedgerEntry{PrintLedgerState::uncertain, reason, timeOf(at)});
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> writing =
        _retry.run(QStringLiteral("markUncertain"), [connection, key, jobUuid, reason, at] {
            writeUncertain(liveConnection(connection.lock(), kFileName), key, jobUuid, reason, at);
        });
    co_await writing;
}

QCoro::Task<> IdempotencyStore::releaseForReprint(QString key) {
    // Before the write, which may outlive the store: a row the write leaves behind still answers.
    _uncertain.remove(key);
    return _deleteAttempt(QStringLiteral("releaseForReprint"), std::move(key),
                          "DELETE FROM print_attempts WHERE idempotency_key = ?1");
}

QCoro::Task<> IdempotencyStore::_deleteAttempt(QString label, QString key, const char* sql) {
    std::weak_ptr<SqliteDatabase> connection = _database;
    return _retry.run(std::move(label), [connection, key, sql] {
        liveConnection(connection.lock(), kFileName).prepare(sql).bind(1, key).run();
    });
}

void IdempotencyStore::close() {
    _database.reset();
}

} // namespace vostrel
