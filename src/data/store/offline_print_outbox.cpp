/*
 * Keeps the records of offline prints in their own SQLite file until they are reported to the
 * backend in batches. add and remove hand their writes to the lock retry through a lambda that
 * holds only a weak reference to the connection, so a write waiting between attempts does not keep
 * a closed connection alive; pending reads at once, without the retry. flush ties these together:
 * it reads the oldest batch, passes it to the report, then removes exactly the keys it sent. While
 * it runs, _flushing turns other flushes away, and at its end it wakes the coroutines parked in
 * flushEnded.
 */
#include "data/store/offline_print_outbox.h"

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_transaction.h"
#include "data/store/store_connection.h"
#include "data/store/store_database.h"
#include "shared/logger.h"

#include <algorithm>
#include <string>

namespace vostrel {

namespace {

// Each file goes through every step, from the version it has; a step once shipped never changes.
const std::vector<SchemaStep> kLadder{
    // 1: the prints to report.
    {
        "CREATE TABLE IF NOT EXISTS offline_prints (idempotency_key TEXT PRIMARY KEY, "
        "service_area_id TEXT NOT NULL, order_id INTEGER, label TEXT, printed_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_outbox_printed_at ON offline_prints(printed_at)",
    },
};

// Well below SQLite's limit on parameters in one statement.
constexpr qsizetype kKeysPerDelete = 500;

// The insert, the count and the trim share one transaction, so the count includes the new row.
// INSERT OR IGNORE keeps the first record for a key and silently drops a later one.
void writeRecord(SqliteDatabase& database, const OfflinePrintRecord& record) {
    SqliteTransaction transaction(database);
    database
        .prepare("INSERT OR IGNORE INTO offline_prints (idempotency_key, service_area_id, order_id, label, "
                 "printed_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, record.idempotencyKey)
        .bind(2, record.serviceAreaId)
        .bind(3, record.orderId)
        .bind(4, record.label)
        .bind(5, record.printedAt.toMSecsSinceEpoch())
        .run();
    SqliteStatement counting = database.prepare("SELECT COUNT(*) FROM offline_prints");
    const qint64 count = counting.step() ? counting.int64(0) : 0;
    counting.run();
    // Example: with kMaxRows 2000 and 2001 rows after the insert, one row goes, the earliest
    // printed_at first, the lower rowid breaking a tie; this is the same order pending reads in.
    if (count > OfflinePrintOutbox::kMaxRows) {
        database
            .prepare("DELETE FROM offline_prints WHERE rowid IN (SELECT rowid FROM offline_prints "
                     "ORDER BY printed_at ASC, rowid ASC LIMIT ?1)")
            .bind(1, count - OfflinePrintOutbox::kMaxRows)
            .run();
    }
    // An exception anywhere above leaves this commit unreached.
    transaction.commit();
}

// The keys are deleted in chunks of kKeysPerDelete inside one transaction, so either every chunk
// is deleted or none is. Example: 1203 keys give chunks of 500, 500 and 203. A key that is not
// stored simply matches nothing.
void deleteRecords(SqliteDatabase& database, const QStringList& keys) {
    SqliteTransaction transaction(database);
    for (qsizetype start = 0; start < keys.size(); start += kKeysPerDelete) {
        const qsizetype count = std::min(kKeysPerDelete, keys.size() - start);
        // Only the number of placeholders depends on the input; every key is a bound parameter.
        std::string sql = "DELETE FROM offline_prints WHERE idempotency_key IN (?";
        // For a chunk of 3 this builds "(?, ?, ?)": one placeholder to start with, then one more
        // for each further key.
        for (qsizetype i = 1; i < count; ++i) {
            sql += ", ?";
        }
        sql += ')';
        SqliteStatement deleting = database.prepare(sql);
        for (qsizetype i = 0; i < count; ++i) {
            // SQLite numbers its parameters from 1, while the keys within the chunk are counted
            // from 0.
            deleting.bind(static_cast<int>(i + 1), keys[start + i]);
        }
        deleting.run();
    }
    transaction.commit();
}

} // namespace

// Only the clock is taken from the options here; it becomes the source of the retry's pauses.
OfflinePrintOutbox::OfflinePrintOutbox(std::unique_ptr<SqliteDatabase> database, SqliteStoreOptions options)
    : _database(std::move(database))
    , _retry(std::move(options.clock)) {
}

OfflinePrintOutbox::~OfflinePrintOutbox() = default;

// The constructor is private, so the outbox is built with new rather than make_unique. A failure
// to open the file propagates before any outbox exists.
std::unique_ptr<OfflinePrintOutbox> OfflinePrintOutbox::open(const QString& directory,
                                                             SqliteStoreOptions options) {
    std::unique_ptr<SqliteDatabase> database =
        openStoreDatabase(directory, QString::fromUtf8(kFileName), kLadder, options);
    return std::unique_ptr<OfflinePrintOutbox>(
        new OfflinePrintOutbox(std::move(database), std::move(options)));
}

// The record is copied into the lambda, so every retry attempt writes the same record.
QCoro::Task<> OfflinePrintOutbox::add(OfflinePrintRecord record) {
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> writing = _retry.run(QStringLiteral("offline outbox add"), [connection, record] {
        writeRecord(liveConnection(connection.lock(), kFileName), record);
    });
    co_await writing;
}

// Reads at most kBatchSize rows (100). A NULL order_id or label leaves that optional empty.
std::vector<OfflinePrintRecord> OfflinePrintOutbox::pending() {
    SqliteStatement query =
        liveConnection(_database, kFileName)
            .prepare("SELECT idempotency_key, service_area_id, order_id, label, printed_at "
                     "FROM offline_prints ORDER BY printed_at ASC, rowid ASC LIMIT ?1");
    query.bind(1, qint64(kBatchSize));
    std::vector<OfflinePrintRecord> records;
    while (query.step()) {
        OfflinePrintRecord record;
        record.idempotencyKey = query.text(0);
        record.serviceAreaId = query.text(1);
        if (!query.isNull(2)) {
            record.orderId = query.int64(2);
        }
        if (!query.isNull(3)) {
            record.label = query.text(3);
        }
        record.printedAt = QDateTime::fromMSecsSinceEpoch(query.int64(4));
        records.push_back(std::move(record));
    }
    return records;
}

// An empty list returns before it touches the database at all.
QCoro::Task<> OfflinePrintOutbox::remove(QStringList keys) {
    if (keys.isEmpty()) {
        co_return;
    }
    std::weak_ptr<SqliteDatabase> connection = _database;
    QCoro::Task<> deleting = _retry.run(QStringLiteral("offline outbox remove"), [connection, keys] {
        deleteRecords(liveConnection(connection.lock(), kFileName), keys);
    });
    co_await deleting;
}

// Returns how many records were reported; it is 0 on every early exit and on any failure.
QCoro::Task<int> OfflinePrintOutbox::flush(OfflinePrintReport report) {
    if (!report || _flushing) {
        co_return 0;
    }
    _flushing = true;
    // Taken before the first await: if the outbox is destroyed while the report or the remove is
    // pending, this expires and the flush returns without touching any member. On that path
    // _flushing is not reset and no waiter is woken.
    const std::weak_ptr<const bool> alive = _alive;
    int reported = 0;
    try {
        const std::vector<OfflinePrintRecord> batch = pending();
        if (!batch.empty()) {
            nlohmann::ordered_json prints = nlohmann::ordered_json::array();
            QStringList keys;
            for (const OfflinePrintRecord& record : batch) {
                prints.push_back(record.toJson());
                keys.append(record.idempotencyKey);
            }
            QCoro::Task<> reporting = report(std::move(prints));
            co_await reporting;
            if (alive.expired()) {
                co_return 0;
            }
            // Records added while the report was on its way were not in it, and stay.
            QCoro::Task<> removing = remove(keys);
            co_await removing;
            if (alive.expired()) {
                co_return 0;
            }
            reported = static_cast<int>(batch.size());
            logInfo(QStringLiteral("Reported ") + QString::number(reported) +
                    QStringLiteral(" offline print(s) to the server"));
        }
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Offline print report deferred"), error);
        if (alive.expired()) {
            co_return 0;
        }
    }
    // These two lines are reached after success and after a caught failure alike, so the waiters
    // in flushEnded resume either way.
    _flushing = false;
    _flushWaiters.wake();
    co_return reported;
}

// Parks until the next wake, which flush issues as it ends.
QCoro::Task<> OfflinePrintOutbox::flushEnded() {
    if (_flushing) {
        co_await _flushWaiters.next();
    }
}

// Drops only this reference to the connection. A retry that is still pending holds just its weak
// copy, which now cannot be locked.
void OfflinePrintOutbox::close() {
    _database.reset();
}

} // namespace vostrel
