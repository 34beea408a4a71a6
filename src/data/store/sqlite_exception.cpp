/*
 * Classifies a SQLite failure by its primary result code, the low byte of the extended code, so
 * callers can tell a lock conflict worth retrying from a damaged file.
 */
#include "data/store/sqlite_exception.h"

#include <sqlite3.h>

namespace vostrel {

SqliteException::SqliteException(QString message, int resultCode)
    : AgentException(std::move(message))
    , _resultCode(resultCode) {
}

bool SqliteException::isLockError() const noexcept {
    return primaryResultCode() == SQLITE_BUSY || primaryResultCode() == SQLITE_LOCKED;
}

bool SqliteException::isCorruption() const noexcept {
    return primaryResultCode() == SQLITE_CORRUPT || primaryResultCode() == SQLITE_NOTADB;
}

} // namespace vostrel
