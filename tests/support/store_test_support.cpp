#include "support/store_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <sqlite3.h>

#include <stdexcept>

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

void runSqlScript(const QString& databasePath, const QString& scriptPath) {
    QFile script(scriptPath);
    if (!script.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + scriptPath.toStdString());
    }
    const QByteArray sql = script.readAll();
    sqlite3* handle = nullptr;
    int result = sqlite3_open(databasePath.toUtf8().constData(), &handle);
    char* error = nullptr;
    if (result == SQLITE_OK) {
        result = sqlite3_exec(handle, sql.constData(), nullptr, nullptr, &error);
    }
    const std::string message = error != nullptr ? error : sqlite3_errstr(result);
    sqlite3_free(error);
    sqlite3_close(handle);
    if (result != SQLITE_OK) {
        throw std::runtime_error(scriptPath.toStdString() + ": " + message);
    }
}

} // namespace vostrel::test
