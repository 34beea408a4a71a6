/*
 * Wraps one prepared SQLite statement that SqliteDatabase builds from the connection, the compiled
 * statement and the file name. Callers chain bind calls, then call step once per row and read
 * columns, or call run to finish it. Every failing result code becomes a SqliteException from
 * SqliteDatabase::errorFor, so each message names the file. The statement has a single owner and
 * is finalized on destruction or move assignment.
 */
#include "data/store/sqlite_statement.h"

#include "data/store/sqlite_database.h"
#include "data/store/sqlite_exception.h"

#include <sqlite3.h>

#include <utility>

namespace vostrel {

SqliteStatement::SqliteStatement(sqlite3* database, sqlite3_stmt* statement, QString fileName)
    : _database(database)
    , _statement(statement)
    , _fileName(std::move(fileName)) {
}

// The moved-from object keeps null handles, and finalizing a null statement does nothing in
// SQLite, so its destructor is harmless.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : _database(std::exchange(other._database, nullptr))
    , _statement(std::exchange(other._statement, nullptr))
    , _fileName(std::move(other._fileName)) {
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before the other one is taken over, so it is not
        // leaked.
        sqlite3_finalize(_statement);
        _database = std::exchange(other._database, nullptr);
        _statement = std::exchange(other._statement, nullptr);
        _fileName = std::move(other._fileName);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(_statement);
}

void SqliteStatement::check(int resultCode) const {
    if (resultCode != SQLITE_OK) {
        throw SqliteDatabase::errorFor(_database, _fileName, resultCode);
    }
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is freed as soon
    // as this call returns.
    check(sqlite3_bind_text(_statement, index, utf8.constData(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 number) {
    check(sqlite3_bind_int64(_statement, index, number));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<qint64> number) {
    return number ? bind(index, *number) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(_statement, index));
    return *this;
}

bool SqliteStatement::step() {
    const int resultCode = sqlite3_step(_statement);
    if (resultCode == SQLITE_ROW) {
        return true;
    }
    if (resultCode == SQLITE_DONE) {
        return false;
    }
    // Leave the statement reusable and the connection's error text intact for the message.
    SqliteException error = SqliteDatabase::errorFor(_database, _fileName, resultCode);
    sqlite3_reset(_statement);
    throw error;
}

void SqliteStatement::run() {
    // Steps until SQLITE_DONE and discards any rows; a failure throws from step.
    while (step()) {
    }
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(_statement, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(_statement, column);
}

QString SqliteStatement::text(int column) const {
    // SQLite gives null for a NULL column, which becomes a null QString. The byte count is read
    // after the text, so it measures the UTF-8 form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(_statement, column));
    const int size = sqlite3_column_bytes(_statement, column);
    return bytes == nullptr ? QString() : QString::fromUtf8(bytes, size);
}

} // namespace vostrel
