#pragma once

#include "data/store/offline_print_record.h"
#include "data/store/settled_waiters.h"
#include "data/store/sqlite_busy_retry.h"
#include "data/store/sqlite_store_options.h"
#include "shared/app_identity.h"

#include <QtCore/QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace vostrel {

class SqliteDatabase;

// Sends one batch of offline print report forms to the backend; throws when it could not.
// The paired API client's reportOfflinePrints is one.
using OfflinePrintReport = std::function<QCoro::Task<>(nlohmann::ordered_json prints)>;

// Keeps a record of every print the backend did not hand out, until the backend's print monitor
// has been told about it. Used on the event loop only.
class OfflinePrintOutbox {
public:
    static constexpr char kFileName[] = "vostrel_agent_outbox.db";
    static constexpr int kMaxRows = 2000;
    static constexpr int kBatchSize = 100;

    // Opens or creates the database file in directory. Throws SqliteException when it cannot.
    static std::unique_ptr<OfflinePrintOutbox> open(const QString& directory = applicationSupportDirectory(),
                                                    SqliteStoreOptions options = {});

    OfflinePrintOutbox(const OfflinePrintOutbox&) = delete;
    OfflinePrintOutbox& operator=(const OfflinePrintOutbox&) = delete;
    ~OfflinePrintOutbox();

    // Keeps the record; a record whose key is already kept is dropped (the first one wins). Past
    // the row limit the oldest records go.
    QCoro::Task<> add(OfflinePrintRecord record);
    // The oldest records, at most one batch, oldest first.
    std::vector<OfflinePrintRecord> pending();
    QCoro::Task<> remove(QStringList keys);

    // Reports the oldest batch through report and forgets exactly the records it sent. One flush
    // at a time: a flush while another runs, or without a report (no paired client), does
    // nothing. Never throws: a failure is logged and the records wait for a later flush.
    // Answers how many records were reported.
    QCoro::Task<int> flush(OfflinePrintReport report);
    bool isFlushing() const { return _flushing; }
    // Completes once no flush runs; at once when none does. Closing the outbox under a running
    // flush would keep records the backend already has, to be sent again after the restart.
    QCoro::Task<> flushEnded();

    void close();

private:
    OfflinePrintOutbox(std::unique_ptr<SqliteDatabase> database, SqliteStoreOptions options);

    std::shared_ptr<SqliteDatabase> _database;
    SqliteBusyRetry _retry;
    bool _flushing = false;
    SettledWaiters _flushWaiters;
    // Gone with the outbox; a flush checks it after every wait before touching the outbox again.
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

} // namespace vostrel
