#include "support/store_test_support.h"

#include <QtCore/QDir>

namespace vostrel::test {

std::unique_ptr<SqliteDatabase> openRaw(const QString& directory, const char* fileName) {
    return SqliteDatabase::open(QDir(directory).filePath(QString::fromUtf8(fileName)));
}

qint64 queryNumber(SqliteDatabase& database, const char* sql) {
    SqliteStatement statement = database.prepare(sql);
    const qint64 value = statement.step() ? statement.int64(0) : -1;
    statement.run();
    return value;
}

} // namespace vostrel::test
