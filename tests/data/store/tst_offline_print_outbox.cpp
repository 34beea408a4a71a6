/*
 * Runs the offline print outbox against a temporary directory and a fake report function that
 * records each batch it receives and can then wait on a Gate signal or throw. seed() writes rows
 * straight into the outbox's file through a raw connection, with keys k0000 onward stamped kStart
 * + i, so tests can set up order and limits without calling add(). The tests cover read-back order
 * and which record wins for a repeated key, eviction at kMaxRows, removal in chunks, the JSON form
 * of a record, flushing in batches, keeping records when a report fails, and one flush at a time.
 */
#include "data/store/offline_print_outbox.h"
#include "data/store/sqlite_transaction.h"
#include "shared/agent_exceptions.h"
#include "support/log_capture.h"
#include "support/store_test_support.h"
#include "support/test_env.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <qcoro/qcorosignal.h>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kStart = 1'700'000'000'000;

OfflinePrintRecord record(const QString& key, qint64 printedAt) {
    return OfflinePrintRecord{key, QStringLiteral("7"), QDateTime::fromMSecsSinceEpoch(printedAt)};
}

QStringList keysOf(const std::vector<OfflinePrintRecord>& records) {
    QStringList keys;
    for (const OfflinePrintRecord& r : records) {
        keys.append(r.idempotencyKey);
    }
    return keys;
}

QStringList keysOf(const Json& prints) {
    QStringList keys;
    for (const Json& print : prints) {
        keys.append(QString::fromStdString(print.at("idempotency_key").get<std::string>()));
    }
    return keys;
}

// Pads to four digits (12 gives "k0012") to match the keys seed() writes; from is included and to
// is not.
QStringList numberedKeys(int from, int to) {
    QStringList keys;
    for (int i = from; i < to; ++i) {
        keys.append(QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    return keys;
}

// Rows k0000.. written straight into the file, oldest first.
void seed(const QString& directory, int count) {
    const auto raw = test::openRaw(directory, OfflinePrintOutbox::kFileName);
    SqliteTransaction transaction(*raw);
    const QStringList keys = numberedKeys(0, count);
    for (int i = 0; i < count; ++i) {
        // Each row is stamped kStart + i ms, so k0000 is the oldest; the order id and label
        // columns are not set.
        raw->prepare("INSERT INTO offline_prints (idempotency_key, service_area_id, printed_at) VALUES (?1, "
                     "?2, ?3)")
            .bind(1, keys[i])
            .bind(2, QStringLiteral("7"))
            .bind(3, kStart + i)
            .run();
    }
    transaction.commit();
}

// Holds a fake report open until the test lets it finish.
class Gate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // When _gate is set, the fake report waits for this signal, so a flush stays suspended
    // mid-report until the test emits it.
    void opened();
};

} // namespace

// Lets QTest data columns hold OfflinePrintRecord values for addColumn and QFETCH.
Q_DECLARE_METATYPE(OfflinePrintRecord)

class TestOfflinePrintOutbox : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<OfflinePrintOutbox> _outbox;
    // What the fake backend received, one entry per report.
    std::vector<Json> _reports;
    // When true, the fake throws a NetworkException with status 503 after recording the batch, so
    // a failed call still appears in _reports.
    bool _reportFails = false;
    // Not owned: it points at a Gate on one test's stack, and init sets it back to null.
    Gate* _gate = nullptr;

    // Records the prints before waiting or throwing, so _reports counts every call the outbox
    // makes, failed or not.
    OfflinePrintReport fakeReport() {
        return [this](Json prints) -> QCoro::Task<> {
            _reports.push_back(prints);
            if (_gate != nullptr) {
                auto opened = qCoro(_gate, &Gate::opened);
                co_await opened;
            }
            if (_reportFails) {
                throw NetworkException(QStringLiteral("The server answered 503"), 503);
            }
        };
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _outbox = OfflinePrintOutbox::open(_dir->path());
        _reports.clear();
        _reportFails = false;
        _gate = nullptr;
    }

    // "again" repeats key "a" with an earlier time (kStart - 5) and a different label, yet the
    // reopened outbox holds only bare (kStart) and then full (kStart + 20). So the first add of a
    // key wins and keeps its own time. Records are read back in local time.
    void recordsReadBackOldestFirstAndTheFirstOfAKeyWins() {
        const OfflinePrintRecord full{QStringLiteral("a"), QStringLiteral("kitchen-2"),
                                      QDateTime::fromMSecsSinceEpoch(kStart + 20), 12,
                                      QStringLiteral("Table 4")};
        const OfflinePrintRecord bare{QStringLiteral("b"), QStringLiteral("7"),
                                      QDateTime::fromMSecsSinceEpoch(kStart), std::nullopt, QString()};
        test::await(_outbox->add(full));
        test::await(_outbox->add(bare));
        OfflinePrintRecord again = full;
        again.label = QStringLiteral("Table 9");
        again.printedAt = QDateTime::fromMSecsSinceEpoch(kStart - 5);
        test::await(_outbox->add(again));

        _outbox = OfflinePrintOutbox::open(_dir->path());
        const std::vector<OfflinePrintRecord> pending = _outbox->pending();
        QCOMPARE(pending.size(), std::size_t(2));
        QCOMPARE(pending[0], bare);
        QCOMPARE(pending[1], full);
        QCOMPARE(pending[1].printedAt.timeSpec(), Qt::LocalTime);
    }

    // With the table full, adding one newer row keeps the count at kMaxRows. It evicts k0000,
    // leaves k0001 and k0002 at the head, and stores "new" once.
    void addingPastTheLimitDropsTheOldest() {
        seed(_dir->path(), OfflinePrintOutbox::kMaxRows);
        test::await(_outbox->add(record(QStringLiteral("new"), kStart + 1'000'000)));

        const auto raw = test::openRaw(_dir->path(), OfflinePrintOutbox::kFileName);
        QCOMPARE(test::queryNumber(*raw, "SELECT COUNT(*) FROM offline_prints"),
                 qint64(OfflinePrintOutbox::kMaxRows));
        QCOMPARE(keysOf(_outbox->pending()).first(2), numberedKeys(1, 3));
        QCOMPARE(test::queryNumber(*raw, "SELECT COUNT(*) FROM offline_prints WHERE idempotency_key = 'new'"),
                 1);
    }

    void removeDeletesExactlyTheGivenKeys() {
        seed(_dir->path(), 1200);
        // Removing an empty list deletes nothing; all 1200 rows are still there for the next step.
        test::await(_outbox->remove({}));
        // More keys than one statement takes.
        QStringList keys = numberedKeys(0, 1150);
        keys.removeAt(500);
        keys.append(QStringLiteral("not-there"));
        // Every listed key that exists goes and the missing key is ignored, leaving k0500 and
        // k1150 to k1199.
        test::await(_outbox->remove(keys));

        QCOMPARE(keysOf(_outbox->pending()), QStringList{QStringLiteral("k0500")} + numberedKeys(1150, 1200));
    }

    void reportForm_data() {
        QTest::addColumn<OfflinePrintRecord>("record");
        QTest::addColumn<QString>("json");
        // The local time 15:04:05.678 at +07:00 is sent as 08:04:05.678Z, so printed_at is
        // converted to UTC.
        const QDateTime at =
            QDateTime::fromString(QStringLiteral("2026-03-01T15:04:05.678+07:00"), Qt::ISODate);
        QTest::newRow("numeric area, everything present")
            << OfflinePrintRecord{QStringLiteral("k1"), QStringLiteral("12"), at, 88,
                                  QStringLiteral("Table 4")}
            << R"({"idempotency_key":"k1","service_area_id":12,"order_id":88,"label":"Table 4",)"
               R"("printed_at":"2026-03-01T08:04:05.678Z"})";
        QTest::newRow("text area, nothing optional")
            << OfflinePrintRecord{QStringLiteral("k2"), QStringLiteral("bar-1"), at, std::nullopt,
                                  std::nullopt}
            << R"({"idempotency_key":"k2","service_area_id":"bar-1","printed_at":"2026-03-01T08:04:05.678Z"})";
        // An empty label is left out like an absent one, but an order id of 0 is still sent.
        QTest::newRow("empty label left out")
            << OfflinePrintRecord{QStringLiteral("k3"), QStringLiteral("5"), at, 0, QString()}
            << R"({"idempotency_key":"k3","service_area_id":5,"order_id":0,"printed_at":"2026-03-01T08:04:05.678Z"})";
    }

    void reportForm() {
        QFETCH(OfflinePrintRecord, record);
        QFETCH(QString, json);
        // Compares dump()'s compact text, so key order counts; ordered_json keeps the order in
        // which keys were inserted.
        QCOMPARE(QString::fromStdString(record.toJson().dump()), json);
    }

    // 250 seeded rows leave as 100, 100 and 50. The fourth flush finds nothing and does not call
    // the report at all, so there are only three reports.
    void flushesReportTheOldestInBatchesOfAHundred() {
        seed(_dir->path(), 250);
        test::LogCapture log;
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 100);
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 100);
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 50);
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 0);

        QCOMPARE(_reports.size(), std::size_t(3));
        QCOMPARE(keysOf(_reports[0]), numberedKeys(0, 100));
        QCOMPARE(keysOf(_reports[1]), numberedKeys(100, 200));
        QCOMPARE(keysOf(_reports[2]), numberedKeys(200, 250));
        QVERIFY(_outbox->pending().empty());
        QCOMPARE(log.lines(DiagnosticLineLevel::info),
                 QStringList({QStringLiteral("Reported 100 offline print(s) to the server"),
                              QStringLiteral("Reported 100 offline print(s) to the server"),
                              QStringLiteral("Reported 50 offline print(s) to the server")}));
    }

    void aFailedReportKeepsEveryRecord() {
        seed(_dir->path(), 3);
        _reportFails = true;
        test::LogCapture log;
        // The failed report reports 0 and keeps all three records. It logs the exception's message
        // and then the deferred line, and clears the flushing flag.
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 0);
        QCOMPARE(keysOf(_outbox->pending()), numberedKeys(0, 3));
        QVERIFY(!_outbox->isFlushing());
        QCOMPARE(log.lines(DiagnosticLineLevel::warning),
                 QStringList({QStringLiteral("The server answered 503"),
                              QStringLiteral("Offline print report deferred")}));

        // Without a paired client there is nothing to report through.
        QCOMPARE(test::await(_outbox->flush({})), 0);
        // Still one report, so the empty report function made no call.
        QCOMPARE(_reports.size(), std::size_t(1));

        _reportFails = false;
        QCOMPARE(test::await(_outbox->flush(fakeReport())), 3);
        QCOMPARE(keysOf(_reports.back()), numberedKeys(0, 3));
    }

    // The first flush is suspended at the gate with the two seeded rows. A second flush returns 0
    // at once without reporting. A "late" record added during the wait survives the first flush's
    // removal, even with its earlier time, because only the reported keys are removed.
    void oneFlushAtATimeAndLateRecordsStay() {
        seed(_dir->path(), 2);
        Gate gate;
        _gate = &gate;
        QCoro::Task<int> first = _outbox->flush(fakeReport());
        QVERIFY(_outbox->isFlushing());

        QCOMPARE(test::await(_outbox->flush(fakeReport())), 0);
        QCOMPARE(_reports.size(), std::size_t(1));
        test::await(_outbox->add(record(QStringLiteral("late"), kStart - 1)));

        // Resumes the first flush's fake report, which then completes without throwing.
        Q_EMIT gate.opened();
        QCOMPARE(test::await(std::move(first)), 2);
        QVERIFY(!_outbox->isFlushing());
        QCOMPARE(keysOf(_outbox->pending()), QStringList{QStringLiteral("late")});
    }
};

QTEST_GUILESS_MAIN(TestOfflinePrintOutbox)
#include "tst_offline_print_outbox.moc"
