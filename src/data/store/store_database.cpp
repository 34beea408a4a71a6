#include "data/store/store_database.h"

#include "data/store/sqlite_transaction.h"
#include "shared/logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

#include <optional>
#include <string>

namespace vostrel {

namespace {

// SQLite keeps a write-ahead log and its index beside the file, under these suffixes.
const QStringList& companionSuffixes() {
    static const QStringList suffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};
    return suffixes;
}

QString firstText(SqliteStatement& statement) {
    QString text = statement.step() ? statement.text(0) : QString();
    statement.run();
    return text;
}

void configure(SqliteDatabase& database, const SqliteStoreOptions& options) {
    database.setBusyTimeout(options.busyTimeout);
    // A commit must survive the process being killed the moment after it returned, and a power
    // cut too: a printed mark that is lost prints the job again. With the write-ahead log a
    // commit is one append and, at synchronous FULL, one flush to the disk before it returns;
    // readers also keep answering while another connection writes.
    SqliteStatement journal = database.prepare("PRAGMA journal_mode = WAL");
    const QString mode = firstText(journal).toLower();
    if (mode != QLatin1String("wal")) {
        // The rollback journal is as durable at synchronous FULL, only slower.
        logWarning(QStringLiteral("The local database ") + database.fileName() +
                   QStringLiteral(" could not use a write-ahead log and keeps the journal mode ") + mode);
    }
    database.execute("PRAGMA synchronous = FULL");
}

// Reads every page once (cheap at our sizes), so damage shows now and not at the first print.
void checkIntegrity(SqliteDatabase& database) {
    SqliteStatement check = database.prepare("PRAGMA quick_check(1)");
    const QString result = firstText(check);
    if (result != QLatin1String("ok")) {
        throw SqliteException(QStringLiteral("The local database ") + database.fileName() +
                                  QStringLiteral(" is damaged: ") + result,
                              SQLITE_CORRUPT);
    }
}

qint64 schemaVersion(SqliteDatabase& database) {
    SqliteStatement version = database.prepare("PRAGMA user_version");
    const qint64 current = version.step() ? version.int64(0) : 0;
    version.run();
    return current;
}

void migrate(SqliteDatabase& database, const std::vector<SchemaStep>& ladder) {
    const qint64 current = schemaVersion(database);
    const auto newest = qint64(ladder.size());
    if (current > newest) {
        logWarning(QStringLiteral("The local database ") + database.fileName() +
                   QStringLiteral(" has schema version ") + QString::number(current) +
                   QStringLiteral(", newer than this build's ") + QString::number(newest) +
                   QStringLiteral("; using it as it is"));
        return;
    }
    for (qint64 version = current; version < newest; ++version) {
        SqliteTransaction transaction(database);
        for (const std::string_view statement : ladder[std::size_t(version)]) {
            database.execute(statement);
        }
        // A pragma takes no parameters; the number is ours, not input.
        database.execute("PRAGMA user_version = " + std::to_string(version + 1));
        transaction.commit();
    }
    if (current != 0 && current < newest) {
        logInfo(QStringLiteral("The local database ") + database.fileName() +
                QStringLiteral(" moved from schema version ") + QString::number(current) +
                QStringLiteral(" to ") + QString::number(newest));
    }
}

std::unique_ptr<SqliteDatabase> openChecked(const QString& path, const std::vector<SchemaStep>& ladder,
                                            const SqliteStoreOptions& options) {
    std::unique_ptr<SqliteDatabase> database = SqliteDatabase::open(path);
    try {
        configure(*database, options);
        checkIntegrity(*database);
        migrate(*database, ladder);
    } catch (const SqliteException& error) {
        if (error.isCorruption()) {
            database->keepLogOnClose();
        }
        throw;
    }
    return database;
}

QString asidePath(const QString& path, const QDateTime& now) {
    const QString stamped =
        path + QStringLiteral(".corrupt-") + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'");
    QString candidate = stamped;
    for (int n = 2; QFile::exists(candidate); ++n) {
        candidate = stamped + u'-' + QString::number(n);
    }
    return candidate;
}

// Keeps the damaged file (with its log, which belongs to it) for whoever looks into it later.
QString moveAside(const QString& path, const QDateTime& now, const SqliteException& damage) {
    const QString aside = asidePath(path, now);
    if (!QFile::rename(path, aside)) {
        throw SqliteException(damage.message() + QStringLiteral("; it could not be moved aside"),
                              damage.resultCode());
    }
    for (const QString& suffix : companionSuffixes()) {
        // A log left behind would be replayed into the fresh file.
        if (QFile::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix) &&
            !QFile::remove(path + suffix)) {
            throw SqliteException(damage.message() + QStringLiteral("; its ") + suffix +
                                      QStringLiteral(" file could not be moved aside"),
                                  damage.resultCode());
        }
    }
    return aside;
}

} // namespace

std::unique_ptr<SqliteDatabase> openStoreDatabase(const QString& directory, const QString& fileName,
                                                  const std::vector<SchemaStep>& ladder,
                                                  const SqliteStoreOptions& options) {
    if (!QDir().mkpath(directory)) {
        throw SqliteException(QStringLiteral("The folder for the local database ") + fileName +
                                  QStringLiteral(" could not be created: ") + directory,
                              SQLITE_CANTOPEN);
    }
    const QString path = QDir(directory).filePath(fileName);
    std::optional<SqliteException> damage;
    try {
        return openChecked(path, ladder, options);
    } catch (const SqliteException& error) {
        if (!error.isCorruption()) {
            throw;
        }
        damage = error;
    }
    const QString aside = moveAside(path, options.clock->now(), *damage);
    logError(QStringLiteral("The local database ") + fileName + QStringLiteral(" was damaged; kept it as ") +
                 QFileInfo(aside).fileName() + QStringLiteral(" and started a fresh one"),
             *damage);
    return openChecked(path, ladder, options);
}

} // namespace vostrel
