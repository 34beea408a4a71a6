#pragma once

#include "data/store/print_ledger_entry.h"
#include "data/store/settled_waiters.h"
#include "data/store/sqlite_busy_retry.h"
#include "data/store/sqlite_store_options.h"
#include "shared/app_identity.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class SqliteDatabase;

// The print ledger: remembers, across restarts, where each job printed on this PC stands
// (attempted, uncertain, printed; see PrintLedgerEntry), so that a job that reaches the agent twice
// prints once and a doubtful one is never printed again nor reported as printed; and knows which
// jobs are printing right now. Every road keeps a key's lifecycle through these verbs. Used on the
// event loop only.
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

    // Where the key stands: what this process marked, else what the database holds. Throws
    // SqliteException when the database cannot answer.
    PrintLedgerEntry lookup(const QString& key);
    // Whether the key is printed (lookup's printed state).
    bool alreadyPrinted(const QString& key);
    // Whether an attempt of the key is on record without a printed mark (attempted or uncertain).
    bool attemptUnfinished(const QString& key);

    // Answers the key as printed at once, then writes it durably: once this has returned, the
    // mark survives the process being killed. A write that keeps failing passes its error on;
    // the key stays printed for this process. Also an operator's way out of an uncertain print:
    // it replaces the uncertain record.
    QCoro::Task<> markPrinted(QString key, QString jobUuid);

    // Written durably right before the first byte of a job leaves for its printer, and replaced by
    // its printed or uncertain mark (or removed by clearAttempt when nothing can have printed): a
    // key still attempted after a restart may have printed, so it is not printed again as if it had
    // not. Never throws: a mark that cannot be written (the file locked past its retries, a full
    // disk) is logged as an error and the print goes on, since a venue with a full disk must
    // still get its tickets; only a kill mid-print then goes unnoticed.
    QCoro::Task<> markAttempted(QString key, QString jobUuid);
    // Removes an attempt that certainly put nothing on paper; an uncertain record stays.
    QCoro::Task<> clearAttempt(QString key);
    // The print ended in doubt: answers the key as uncertain at once, then keeps the reason and the
    // time durably, until an operator resolves it (markPrinted or releaseForReprint). A write that
    // keeps failing passes its error on; the key stays uncertain for this process.
    QCoro::Task<> markUncertain(QString key, QString jobUuid, QString reason);
    // An operator's reprint of an uncertain (or stopped) print: forgets the attempt, so that the
    // key may print again.
    QCoro::Task<> releaseForReprint(QString key);

    void close();

private:
    IdempotencyStore(std::unique_ptr<SqliteDatabase> database, SqliteStoreOptions options);

    qint64 now() const;
    // Deletes the key's attempt row by sql (the key as its one parameter), with the lock retry.
    QCoro::Task<> _deleteAttempt(QString label, QString key, const char* sql);

    // Shared so that a write waiting between lock retries can tell that the store was closed.
    std::shared_ptr<SqliteDatabase> _database;
    SqliteBusyRetry _retry;
    std::shared_ptr<Clock> _clock;
    QSet<QString> _printedKeys;
    // Kept beside the database's record, which a failed write may lack.
    QHash<QString, PrintLedgerEntry> _uncertain;
    QSet<QString> _inFlightKeys;
    std::optional<qint64> _lastPrintActivity;
    SettledWaiters _settledWaiters;
};

} // namespace vostrel
