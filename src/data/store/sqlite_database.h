#pragma once

#include "data/store/sqlite_exception.h"
#include "data/store/sqlite_statement.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <string_view>

struct sqlite3;

namespace vostrel {

// One connection to one SQLite file, closed when it goes. Used on one thread.
class SqliteDatabase {
public:
    // Opens the file at path, creating it when missing. Nothing is read yet, so a damaged file
    // shows only at the first statement. Throws SqliteException.
    static std::unique_ptr<SqliteDatabase> open(const QString& path);

    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // One statement of fixed text; values go in through its bind calls.
    SqliteStatement prepare(std::string_view sql);
    // Runs one fixed statement without parameters (schema, pragmas, transaction control).
    void execute(std::string_view sql);
    // How long SQLite itself waits for another connection's lock before reporting busy.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // Leaves the write-ahead log as it is when the connection closes, instead of folding it into
    // the file and deleting it: for a damaged file that is kept to be looked into.
    void keepLogOnClose();

    const QString& path() const { return _path; }
    // The file's name without its directory, as messages show it.
    const QString& fileName() const { return _fileName; }

    // The error for a failed call on this connection (or on none): SQLite's text for it and the
    // file it concerns.
    static SqliteException errorFor(sqlite3* handle, const QString& fileName, int resultCode);

private:
    SqliteDatabase(sqlite3* handle, QString path);

    sqlite3* _handle;
    QString _path;
    QString _fileName;
};

} // namespace vostrel
