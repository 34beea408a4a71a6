#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "data/store/store_database.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/store_test_support.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;

namespace {

// Which of the two stores a data row tests; fileNameOf maps it to that store's file name.
enum class Store { idempotency, outbox };

const char* fileNameOf(Store store) {
    return store == Store::idempotency ? IdempotencyStore::kFileName : OfflinePrintOutbox::kFileName;
}

// Opens the store in directory and writes one row through it.
void openAndWrite(Store store, const QString& directory, SqliteStoreOptions options = {}) {
    if (store == Store::idempotency) {
        const auto opened = IdempotencyStore::open(directory, std::move(options));
        test::await(opened->markPrinted(QStringLiteral("k1"), QStringLiteral("u1")));
        return;
    }
    const auto opened = OfflinePrintOutbox::open(directory, std::move(options));
    test::await(opened->add(
        OfflinePrintRecord{QStringLiteral("k1"), QStringLiteral("7"), QDateTime::currentDateTime()}));
}

// "name TYPE [NOT NULL] [PRIMARY KEY]" per column, in order.
QStringList columnsOf(SqliteDatabase& database, const QString& table) {
    // The notnull column is quoted in the query. A TEXT PRIMARY KEY column comes out as
    // "idempotency_key TEXT PRIMARY KEY" with no NOT NULL, because SQLite does not mark it as NOT
    // NULL.
    SqliteStatement query = database.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)");
    query.bind(1, table);
    QStringList columns;
    while (query.step()) {
        columns.append(query.text(0) + u' ' + query.text(1) + (query.int64(2) != 0 ? u" NOT NULL" : u"") +
                       (query.int64(3) != 0 ? u" PRIMARY KEY" : u""));
    }
    return columns;
}

// Every table with its columns and every index with its columns, as a file's schema to compare.
QStringList schemaOf(SqliteDatabase& database) {
    // Names starting with sqlite_ are SQLite's own objects, such as automatic indexes for primary
    // keys, and are left out. Ordering by type then name lists indexes before tables, so two files
    // compare equal whatever order their objects were created in.
    SqliteStatement query = database.prepare(
        "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    QStringList schema;
    while (query.step()) {
        const QString type = query.text(0);
        const QString name = query.text(1);
        if (type == QLatin1String("table")) {
            schema.append(type + u' ' + name + u'(' + columnsOf(database, name).join(u", ") + u')');
            continue;
        }
        SqliteStatement indexed = database.prepare("SELECT name FROM pragma_index_info(?1)");
        indexed.bind(1, name);
        QStringList columns;
        while (indexed.step()) {
            columns.append(indexed.text(0));
        }
        schema.append(type + u' ' + name + u" ON " + query.text(2) + u'(' + columns.join(u", ") + u')');
    }
    return schema;
}

QString dataFile(const QString& name) {
    // The test data folder comes from the environment; the migration scripts are read from there.
    return qEnvironmentVariable("VOSTREL_TEST_DATA") + QLatin1Char('/') + name;
}

// Returns only the first column of the index, or an empty string if no such index exists.
QString indexedColumn(SqliteDatabase& database, const QString& index) {
    SqliteStatement query = database.prepare("SELECT name FROM pragma_index_info(?1)");
    query.bind(1, index);
    return query.step() ? query.text(0) : QString();
}

QString journalMode(SqliteDatabase& database) {
    SqliteStatement query = database.prepare("PRAGMA journal_mode");
    return query.step() ? query.text(0) : QString();
}

// Returns an empty array when the file cannot be opened, so comparing it with expected bytes fails
// instead of throwing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is opened without truncating, so bytes past offset + bytes.size() stay as they were. A
// failed check returns from this helper only, but QTest still records the failure.
void writeAll(const QString& path, const QByteArray& bytes, qint64 offset = 0) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Required so Store values can travel through QTest data columns.
Q_DECLARE_METATYPE(Store)

class TestStoreDatabase : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString& name) const { return QDir(_dir->path()).filePath(name); }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        // A new temporary directory per test keeps store files and renamed files from one test out
        // of the next.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void aNewFileGetsTheSchema_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("indexed");
        QTest::addColumn<qint64>("version");
        // Schema version 2 for the idempotency store and 1 for the outbox.
        QTest::newRow("idempotency store, printed marks")
            << Store::idempotency << "printed_jobs"
            << QStringList{"idempotency_key TEXT PRIMARY KEY", "job_uuid TEXT NOT NULL",
                           "printed_at INTEGER NOT NULL"}
            << "idx_printed_at"
            << "printed_at" << qint64(2);
        QTest::newRow("idempotency store, print attempts")
            << Store::idempotency << "print_attempts"
            << QStringList{"idempotency_key TEXT PRIMARY KEY", "job_uuid TEXT NOT NULL",
                           "started_at INTEGER NOT NULL", "uncertain_reason TEXT", "uncertain_at INTEGER"}
            << "idx_attempt_started_at"
            << "started_at" << qint64(2);
        QTest::newRow("offline outbox")
            << Store::outbox << "offline_prints"
            << QStringList{"idempotency_key TEXT PRIMARY KEY", "service_area_id TEXT NOT NULL",
                           "order_id INTEGER", "label TEXT", "printed_at INTEGER NOT NULL"}
            << "idx_outbox_printed_at"
            << "printed_at" << qint64(1);
    }

    void aNewFileGetsTheSchema() {
        QFETCH(Store, store);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(QString, index);
        QFETCH(QString, indexed);
        QFETCH(qint64, version);
        // The application-support directory may not exist yet on a new PC.
        const QString directory = path(QStringLiteral("support/dir"));
        // Opening twice checks that the second open accepts a file that already has the schema and
        // a row, and does not create it again.
        openAndWrite(store, directory);
        openAndWrite(store, directory);

        const auto raw = test::openRaw(directory, fileNameOf(store));
        QCOMPARE(columnsOf(*raw, table), columns);
        QCOMPARE(indexedColumn(*raw, index), indexed);
        QCOMPARE(test::queryNumber(*raw, "PRAGMA user_version"), version);
        QCOMPARE(journalMode(*raw), QStringLiteral("wal"));
    }

    void aFileFromEveryEarlierSchemaOpensAtTheNewest_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<QString>("script");
        QTest::newRow("idempotency store, version 1") << Store::idempotency << "idempotency_v1.sql";
        QTest::newRow("idempotency store, version 1 with attempts")
            << Store::idempotency << "idempotency_v1_attempts.sql";
        QTest::newRow("offline outbox, version 1") << Store::outbox << "outbox_v1.sql";
    }

    // The file keeps what it held and ends with exactly the schema of a new file.
    void aFileFromEveryEarlierSchemaOpensAtTheNewest() {
        QFETCH(Store, store);
        QFETCH(QString, script);
        // A new file made by the current code is the reference that the moved file must match.
        const QString fresh = path(QStringLiteral("fresh"));
        openAndWrite(store, fresh);
        const QString old = path(QStringLiteral("old"));
        QVERIFY(QDir().mkpath(old));
        // The old file is built by running a SQL script from the test data folder in the directory
        // where the store will look for it.
        test::runSqlScript(QDir(old).filePath(QString::fromUtf8(fileNameOf(store))), dataFile(script));
        // Only the script name tells whether that old file already had the attempts table, and so
        // whether "stopped-before" should read as attempted.
        const bool hadAttempts = script.contains(QLatin1String("attempts"));

        if (store == Store::idempotency) {
            const auto opened = IdempotencyStore::open(old);
            QCOMPARE(opened->lookup(QStringLiteral("printed-before")).state, PrintLedgerState::printed);
            QCOMPARE(opened->lookup(QStringLiteral("stopped-before")).state,
                     hadAttempts ? PrintLedgerState::attempted : PrintLedgerState::none);
            // Every verb works on the moved file.
            test::await(opened->markAttempted(QStringLiteral("k1"), QStringLiteral("u1")));
            test::await(
                opened->markUncertain(QStringLiteral("k2"), QStringLiteral("u2"), QStringLiteral("why")));
            test::await(opened->markPrinted(QStringLiteral("k3"), QStringLiteral("u3")));
            test::await(opened->releaseForReprint(QStringLiteral("stopped-before")));
            QCOMPARE(opened->lookup(QStringLiteral("k1")).state, PrintLedgerState::attempted);
            QCOMPARE(opened->lookup(QStringLiteral("k2")).reason, QStringLiteral("why"));
            QCOMPARE(opened->lookup(QStringLiteral("k3")).state, PrintLedgerState::printed);
            QCOMPARE(opened->lookup(QStringLiteral("stopped-before")).state, PrintLedgerState::none);
        } else {
            const auto opened = OfflinePrintOutbox::open(old);
            test::await(opened->add(
                OfflinePrintRecord{QStringLiteral("k1"), QStringLiteral("7"), QDateTime::currentDateTime()}));
            const std::vector<OfflinePrintRecord> pending = opened->pending();
            // The row from the script plus the one just added; the script's row comes first.
            QCOMPARE(pending.size(), size_t(2));
            QCOMPARE(pending.front().idempotencyKey, QStringLiteral("filed-before"));
            QCOMPARE(pending.front().label, QStringLiteral("Table 4"));
        }

        const auto moved = test::openRaw(old, fileNameOf(store));
        const auto made = test::openRaw(fresh, fileNameOf(store));
        // Comparing the whole layout and the version finds any table, column or index that the
        // migration steps added differently from a new file.
        QCOMPARE(schemaOf(*moved), schemaOf(*made));
        QCOMPARE(test::queryNumber(*moved, "PRAGMA user_version"),
                 test::queryNumber(*made, "PRAGMA user_version"));
    }

    // A step that fails leaves the file whole at the version before it.
    void eachStepIsOneTransaction() {
        // Step 1 creates "first". Step 2 creates "second" and then tries to create "first" again,
        // which fails. The version must stay 1 and "second" must not exist, which shows that step
        // 2 was rolled back as a whole and that the version counts the steps applied.
        const std::vector<SchemaStep> ladder{
            {"CREATE TABLE first (x TEXT)"},
            {"CREATE TABLE second (x TEXT)", "CREATE TABLE first (x TEXT)"},
        };
        QVERIFY_THROWS_EXCEPTION(SqliteException,
                                 openStoreDatabase(_dir->path(), QStringLiteral("ladder.db"), ladder, {}));
        const auto raw = test::openRaw(_dir->path(), "ladder.db");
        QCOMPARE(test::queryNumber(*raw, "PRAGMA user_version"), 1);
        QCOMPARE(schemaOf(*raw), QStringList{QStringLiteral("table first(x TEXT)")});
    }

    // A build rolled back meets a file that a newer one moved on: every step only adds, so it
    // keeps its marks rather than refusing to start.
    void aFileFromANewerBuildIsUsedAsItIs() {
        openAndWrite(Store::idempotency, _dir->path());
        // The raw connection is a temporary, so it closes at the end of this line, before the
        // store opens the file.
        test::openRaw(_dir->path(), IdempotencyStore::kFileName)->execute("PRAGMA user_version = 9");
        test::LogCapture log;
        const auto opened = IdempotencyStore::open(_dir->path());
        QVERIFY(opened->alreadyPrinted(QStringLiteral("k1")));
        // The warning names the file, its version and the build's own version, 2.
        QCOMPARE(log.lines(DiagnosticLineLevel::warning),
                 QStringList{QStringLiteral("The local database vostrel_agent.db has schema version 9, newer "
                                            "than this build's 2; using it as it is")});
    }

    void aDamagedFileIsKeptAsideAndReplaced_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<bool>("validHeader");
        QTest::newRow("idempotency store, not a database") << Store::idempotency << false;
        QTest::newRow("idempotency store, damaged pages") << Store::idempotency << true;
        QTest::newRow("offline outbox, not a database") << Store::outbox << false;
        QTest::newRow("offline outbox, damaged pages") << Store::outbox << true;
    }

    void aDamagedFileIsKeptAsideAndReplaced() {
        QFETCH(Store, store);
        QFETCH(bool, validHeader);
        const QString fileName = QString::fromUtf8(fileNameOf(store));
        // A WAL file of 4096 bytes of 'w'; it must be renamed along with the main file.
        const QByteArray staleLog(4096, 'w');
        if (validHeader) {
            openAndWrite(store, _dir->path());
            {
                // The raw connection is closed at the end of this block, before the bytes are
                // overwritten.
                const auto raw = test::openRaw(_dir->path(), fileNameOf(store));
                raw->execute("CREATE TABLE filler (x TEXT)");
                // 400 rows of 200 characters make the file larger than eight 4096-byte pages,
                // which the size check below asserts.
                raw->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                             "INSERT INTO filler SELECT printf('%.200c', 'x') FROM n");
            }
            // Everything past the first pages (schema and tables) turns to garbage.
            const qint64 size = QFileInfo(path(fileName)).size();
            QVERIFY(size > 8 * 4096);
            // Overwrites everything from byte 8192 to the end with 0xA5 without changing the size,
            // so the header still reads as SQLite but the pages after it do not.
            writeAll(path(fileName), QByteArray(size - 2 * 4096, '\xA5'), 2 * 4096);
        } else {
            // Text with no SQLite header, 200 copies of one line, and a WAL file beside it.
            writeAll(path(fileName), QByteArray("not a database at all\n").repeated(200));
            writeAll(path(fileName + QStringLiteral("-wal")), staleLog);
        }
        const QByteArray damaged = readAll(path(fileName));
        test::LogCapture log;

        SqliteStoreOptions options;
        // A fixed clock makes the name of the renamed file known ahead of time, as checked at
        // aside.
        options.clock =
            std::make_shared<test::ManualClock>(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
        openAndWrite(store, _dir->path(), options);

        const QString aside = fileName + QStringLiteral(".corrupt-20231114T221320Z");
        // The renamed file must hold exactly the damaged bytes, so nothing was repaired or lost
        // before it was set aside.
        QCOMPARE(readAll(path(aside)), damaged);
        if (!validHeader) {
            QCOMPARE(readAll(path(aside + QStringLiteral("-wal"))), staleLog);
        }
        QVERIFY(log.lines(DiagnosticLineLevel::error)
                    .contains(QStringLiteral("The local database ") + fileName +
                              QStringLiteral(" was damaged; kept it as ") + aside +
                              QStringLiteral(" and started a fresh one")));
        const auto raw = test::openRaw(_dir->path(), fileNameOf(store));
        // The replacement file is new and at the current version, 2 or 1.
        QCOMPARE(test::queryNumber(*raw, "PRAGMA user_version"), store == Store::idempotency ? 2 : 1);
    }

    void otherOpenFailuresPassOn_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<bool>("directoryIsAFile");
        QTest::newRow("idempotency store, directory is a file") << Store::idempotency << true;
        QTest::newRow("idempotency store, database is a directory") << Store::idempotency << false;
        QTest::newRow("offline outbox, database is a directory") << Store::outbox << false;
    }

    void otherOpenFailuresPassOn() {
        QFETCH(Store, store);
        QFETCH(bool, directoryIsAFile);
        QString directory = _dir->path();
        // Either the store's directory is a plain file, or a directory sits where the database
        // file should be; neither is damage, so neither may be renamed.
        if (directoryIsAFile) {
            directory = path(QStringLiteral("plain-file"));
            writeAll(directory, "x");
        } else {
            QVERIFY(QDir(directory).mkdir(QString::fromUtf8(fileNameOf(store))));
        }
        QVERIFY_THROWS_EXCEPTION(SqliteException, openAndWrite(store, directory));
        // One entry only, the plain file or the directory itself, so no renamed copy and no new
        // file were made.
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestStoreDatabase)
#include "tst_store_database.moc"
