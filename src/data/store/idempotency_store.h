#pragma once

#include "data/store/sqlite_busy_retry.h"
#include "data/store/sqlite_store_options.h"
#include "shared/app_identity.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class SqliteDatabase;

// Remembers which jobs this PC has printed, across restarts, so that a job that reaches the agent
// twice prints once; and knows which jobs are printing right now. Used on the event loop only.
class IdempotencyStore {
public:
    static constexpr char kFileName[] = "vostrel_agent.db";
    static constexpr int kMaxRows = 5000;

    // Opens or creates the database file in directory. Throws SqliteException when it cannot.
    static std::unique_ptr<IdempotencyStore> open(const QString& directory = applicationSupportDirectory(),
                                                  SqliteStoreOptions options = {});

    IdempotencyStore(const IdempotencyStore&) = delete;
    IdempotencyStore& operator=(const IdempotencyStore&) = delete;
    ~IdempotencyStore();

    // True when the key was not printing yet and now is (the caller may print); false when
    // another run of the same key is printing.
    bool beginPrint(const QString& key);
    void endPrint(const QString& key);
    bool hasPrintsInFlight() const { return !_inFlightKeys.isEmpty(); }
    // Completes once no print is in flight; at once when none is.
    QCoro::Task<> printsSettled();
    // The last begin or end of a print; none before the first.
    std::optional<QDateTime> lastPrintActivity() const;

    // Whether this process marked the key, else whether the database has it. Throws
    // SqliteException when the database cannot answer.
    bool alreadyPrinted(const QString& key);
    // Answers the key as printed at once, then writes it durably: once this has returned, the
    // mark survives the process being killed. A write that keeps failing passes its error on;
    // the key stays printed for this process.
    QCoro::Task<> markPrinted(QString key, QString jobUuid);

    // Written durably right before the first byte of a job leaves for its printer, and removed by
    // its printed mark (or by clearAttempt when nothing can have printed): a key still attempted
    // after a restart may have printed, so it is not printed again as if it had not. Never throws:
    // a mark that cannot be written (the file locked past its retries, a full disk) is logged as an
    // error and the print goes on, since a venue with a full disk must still get its tickets; only
    // a kill mid-print then goes unnoticed.
    QCoro::Task<> markAttempted(QString key, QString jobUuid);
    QCoro::Task<> clearAttempt(QString key);
    bool attemptUnfinished(const QString& key);

    void close();

private:
    IdempotencyStore(std::unique_ptr<SqliteDatabase> database, SqliteStoreOptions options);

    qint64 now() const;

    // Shared so that a write waiting between lock retries can tell that the store was closed.
    std::shared_ptr<SqliteDatabase> _database;
    SqliteBusyRetry _retry;
    std::shared_ptr<Clock> _clock;
    QSet<QString> _printedKeys;
    QSet<QString> _inFlightKeys;
    std::optional<qint64> _lastPrintActivity;
    std::vector<std::coroutine_handle<>> _settledWaiters;
};

} // namespace vostrel
