// Fixtures for the store tests: the logged messages and direct reads and writes of the files.
#pragma once

#include "data/store/sqlite_database.h"
#include "shared/diagnostic_line_dto.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace vostrel::test {

// Collects what is logged while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The text lines logged at level so far (message and error lines, without the frame).
    QStringList lines(DiagnosticLineLevel level);

private:
    QStringList _taken[4];
};

// A second connection to a store's file, as another process would hold one.
std::unique_ptr<SqliteDatabase> openRaw(const QString& directory, const char* fileName);

// The first column of the first row of a fixed query.
qint64 queryNumber(SqliteDatabase& database, const char* sql);

} // namespace vostrel::test
