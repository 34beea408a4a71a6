/*
 * Wraps one SQLite connection: it opens the file, prepares statements on it, and turns each failed
 * result code into a SqliteException whose message names the file and gives SQLite's own text.
 */
#include "data/store/sqlite_database.h"

#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace vostrel {

SqliteDatabase::SqliteDatabase(sqlite3* handle, QString path)
    : _handle(handle)
    , _path(std::move(path))
    , _fileName(QFileInfo(_path).fileName()) {
}

// Opens the file for reading and writing, creating it when it is missing.
std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path) {
    sqlite3* handle = nullptr;
    const QByteArray utf8Path = path.toUtf8();
    const int resultCode =
        sqlite3_open_v2(utf8Path.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (resultCode != SQLITE_OK) {
        // SQLite can return a handle even when opening fails, so the message is read from it
        // before the handle is closed.
        SqliteException error = errorFor(handle, QFileInfo(path).fileName(), resultCode);
        sqlite3_close_v2(handle);
        throw error;
    }
    // Lets the lock retry tell a busy file from a locked table, and corruption from the rest.
    sqlite3_extended_result_codes(handle, 1);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(handle, path));
}

SqliteDatabase::~SqliteDatabase() {
    // A statement still alive somewhere keeps the connection until it is finalized.
    sqlite3_close_v2(_handle);
}

// Without a handle there is no connection message to read, so the generic text for the result code
// is used instead.
SqliteException SqliteDatabase::errorFor(sqlite3* handle, const QString& fileName, int resultCode) {
    const char* text = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(resultCode);
    return SqliteException(QStringLiteral("The local database ") + fileName + QStringLiteral(" failed: ") +
                               QString::fromUtf8(text),
                           resultCode);
}

// The length is passed explicitly, so sql need not be null-terminated.
SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int resultCode =
        sqlite3_prepare_v2(_handle, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (resultCode != SQLITE_OK) {
        // sqlite3_finalize accepts a null statement, so this holds when the prepare left none.
        sqlite3_finalize(statement);
        throw errorFor(_handle, _fileName, resultCode);
    }
    return SqliteStatement(_handle, statement, _fileName);
}

void SqliteDatabase::execute(std::string_view sql) {
    prepare(sql).run();
}

void SqliteDatabase::keepLogOnClose() {
    // Tells SQLite not to checkpoint the write-ahead log when the connection closes, so the log
    // file stays in place.
    sqlite3_db_config(_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteDatabase::setBusyTimeout(std::chrono::milliseconds timeout) {
    // SQLite's own busy handler then waits up to this long before reporting the file as busy.
    sqlite3_busy_timeout(_handle, static_cast<int>(timeout.count()));
}

} // namespace vostrel
