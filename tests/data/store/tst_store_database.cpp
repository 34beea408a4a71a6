#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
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
    SqliteStatement query = database.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)");
    query.bind(1, table);
    QStringList columns;
    while (query.step()) {
        columns.append(query.text(0) + u' ' + query.text(1) + (query.int64(2) != 0 ? u" NOT NULL" : u"") +
                       (query.int64(3) != 0 ? u" PRIMARY KEY" : u""));
    }
    return columns;
}

QString indexedColumn(SqliteDatabase& database, const QString& index) {
    SqliteStatement query = database.prepare("SELECT name FROM pragma_index_info(?1)");
    query.bind(1, index);
    return query.step() ? query.text(0) : QString();
}

QString journalMode(SqliteDatabase& database) {
    SqliteStatement query = database.prepare("PRAGMA journal_mode");
    return query.step() ? query.text(0) : QString();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes, qint64 offset = 0) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

Q_DECLARE_METATYPE(Store)

class TestStoreDatabase : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString& name) const { return QDir(_dir->path()).filePath(name); }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void aNewFileGetsTheSchema_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("index");
        QTest::newRow("idempotency store")
            << Store::idempotency << "printed_jobs"
            << QStringList{"idempotency_key TEXT PRIMARY KEY", "job_uuid TEXT NOT NULL",
                           "printed_at INTEGER NOT NULL"}
            << "idx_printed_at";
        QTest::newRow("offline outbox")
            << Store::outbox << "offline_prints"
            << QStringList{"idempotency_key TEXT PRIMARY KEY", "service_area_id TEXT NOT NULL",
                           "order_id INTEGER", "label TEXT", "printed_at INTEGER NOT NULL"}
            << "idx_outbox_printed_at";
    }

    void aNewFileGetsTheSchema() {
        QFETCH(Store, store);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(QString, index);
        // The application-support directory may not exist yet on a new PC.
        const QString directory = path(QStringLiteral("support/dir"));
        openAndWrite(store, directory);
        openAndWrite(store, directory);

        const auto raw = test::openRaw(directory, fileNameOf(store));
        QCOMPARE(columnsOf(*raw, table), columns);
        QCOMPARE(indexedColumn(*raw, index), QStringLiteral("printed_at"));
        QCOMPARE(test::queryNumber(*raw, "PRAGMA user_version"), 1);
        QCOMPARE(journalMode(*raw), QStringLiteral("wal"));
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
        const QByteArray staleLog(4096, 'w');
        if (validHeader) {
            openAndWrite(store, _dir->path());
            {
                const auto raw = test::openRaw(_dir->path(), fileNameOf(store));
                raw->execute("CREATE TABLE filler (x TEXT)");
                raw->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                             "INSERT INTO filler SELECT printf('%.200c', 'x') FROM n");
            }
            // Everything past the first pages (schema and tables) turns to garbage.
            const qint64 size = QFileInfo(path(fileName)).size();
            QVERIFY(size > 8 * 4096);
            writeAll(path(fileName), QByteArray(size - 2 * 4096, '\xA5'), 2 * 4096);
        } else {
            writeAll(path(fileName), QByteArray("not a database at all\n").repeated(200));
            writeAll(path(fileName + QStringLiteral("-wal")), staleLog);
        }
        const QByteArray damaged = readAll(path(fileName));
        test::LogCapture log;

        SqliteStoreOptions options;
        options.clock =
            std::make_shared<test::ManualClock>(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
        openAndWrite(store, _dir->path(), options);

        const QString aside = fileName + QStringLiteral(".corrupt-20231114T221320Z");
        QCOMPARE(readAll(path(aside)), damaged);
        if (!validHeader) {
            QCOMPARE(readAll(path(aside + QStringLiteral("-wal"))), staleLog);
        }
        QVERIFY(log.lines(DiagnosticLineLevel::error)
                    .contains(QStringLiteral("The local database ") + fileName +
                              QStringLiteral(" was damaged; kept it as ") + aside +
                              QStringLiteral(" and started a fresh one")));
        const auto raw = test::openRaw(_dir->path(), fileNameOf(store));
        QCOMPARE(test::queryNumber(*raw, "PRAGMA user_version"), 1);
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
        if (directoryIsAFile) {
            directory = path(QStringLiteral("plain-file"));
            writeAll(directory, "x");
        } else {
            QVERIFY(QDir(directory).mkdir(QString::fromUtf8(fileNameOf(store))));
        }
        QVERIFY_THROWS_EXCEPTION(SqliteException, openAndWrite(store, directory));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStoreDatabase)
#include "tst_store_database.moc"
