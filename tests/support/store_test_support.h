// Direct reads and writes of the local stores' files, as another process would make them.
#pragma once

#include "data/store/sqlite_database.h"

#include <QtCore/QString>

#include <memory>

namespace vostrel::test {

// A second connection to a store's file, as another process would hold one.
std::unique_ptr<SqliteDatabase> openRaw(const QString& directory, const char* fileName);

// The first column of the first row of a fixed query.
qint64 queryNumber(SqliteDatabase& database, const char* sql);

// Runs the SQL script at scriptPath into the database file at databasePath (created when missing),
// through SQLite itself: how the tests make a file as an earlier build wrote it.
void runSqlScript(const QString& databasePath, const QString& scriptPath);

} // namespace vostrel::test
