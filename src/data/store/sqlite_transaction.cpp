#include "data/store/sqlite_transaction.h"

#include "data/store/sqlite_database.h"

namespace vostrel {

SqliteTransaction::SqliteTransaction(SqliteDatabase& database)
    : _database(database) {
    _database.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (!_open) {
        return;
    }
    try {
        _database.execute("ROLLBACK");
    } catch (const SqliteException&) {
        // SQLite has already rolled back after the failure that brought us here.
    }
}

void SqliteTransaction::commit() {
    _database.execute("COMMIT");
    _open = false;
}

} // namespace vostrel
