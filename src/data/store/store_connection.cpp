/*
 * Turns a store's connection pointer into a reference. When the store has already released it, a
 * SQLITE_MISUSE SqliteException naming the file is thrown instead.
 */
#include "data/store/store_connection.h"

#include <sqlite3.h>

namespace vostrel {

SqliteDatabase& liveConnection(const std::shared_ptr<SqliteDatabase>& database, const char* fileName) {
    if (!database) {
        throw SqliteException(QStringLiteral("The local database ") + QString::fromUtf8(fileName) +
                                  QStringLiteral(" is closed"),
                              SQLITE_MISUSE);
    }
    return *database;
}

} // namespace vostrel
