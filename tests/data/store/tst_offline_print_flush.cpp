/*
 * Flushes the offline print outbox through the real JobsApi and API client to a simulated venue
 * backend. The backend keeps every request sent to the offline-prints path and every print it
 * accepted, so the tests compare what each attempt sent, what was finally received and what the
 * outbox still holds. A one-shot 503 fault checks that a refused flush keeps its records and that
 * the next flush resends the same batch. Revoked credentials check that a rejected call leaves the
 * record in place.
 */
#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "data/store/offline_print_outbox.h"
#include "simulated_venue_backend.h"
#include "support/agent_files.h"
#include "support/log_capture.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;
using Json = nlohmann::ordered_json;

namespace {

// The path the fault is bound to and the path sent requests are filtered by.
const QByteArray kReportPath = "/api/agent/jobs/offline-prints";
// 2023-11-14T22:13:20.000Z
constexpr qint64 kStart = 1'700'000'000'000;

// Pads to three digits (7 gives "k007"), so the keys sort in numeric order up to 999.
QString keyOf(int i) {
    return QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
}

QStringList keyRange(int from, int to) {
    QStringList keys;
    for (int i = from; i < to; ++i) {
        keys.append(keyOf(i));
    }
    return keys;
}

// at() throws if a print has no idempotency_key, which fails the test.
QStringList keysOf(const Json& prints) {
    QStringList keys;
    for (const Json& print : prints) {
        keys.append(QString::fromStdString(print.at("idempotency_key").get<std::string>()));
    }
    return keys;
}

} // namespace

// The outbox flushed through the real client to the simulated backend.
class TestOfflinePrintFlush : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::AgentFiles> _files;
    std::unique_ptr<test::SimulatedVenue> _venue;

    OfflinePrintReport report() {
        // Builds a new JobsApi over the venue's client on each call; the raw pointer is good only
        // while _venue lives, which cleanup ends.
        return [api = _venue->api.get()](Json prints) {
            return JobsApi(*api).reportOfflinePrints(std::move(prints));
        };
    }

    // The "prints" of every report the backend was sent, in order.
    std::vector<Json> sentBatches() const {
        std::vector<Json> batches;
        for (const auto& request : _venue->backend->requestsTo(kReportPath)) {
            // Each body is parsed; a body without "prints" throws.
            batches.push_back(Json::parse(request.body.toStdString()).at("prints"));
        }
        return batches;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _files = std::make_unique<test::AgentFiles>();
        QVERIFY(_files->dir.isValid());
        _venue = std::make_unique<test::SimulatedVenue>();
        QVERIFY(_venue->started);
    }

    void cleanup() {
        _venue.reset();
        _files.reset();
    }

    void twoHundredFiftyLeaveInBatchesAfterAFailedFirstTry() {
        for (int i = 0; i < 250; ++i) {
            // Records are 1000 ms apart. Even i get area "7" and odd i get "bar", so both numeric
            // and text area ids are reported. Record 0 has an order id and a label, and record 1
            // has an empty label.
            OfflinePrintRecord record{keyOf(i), i % 2 == 0 ? QStringLiteral("7") : QStringLiteral("bar"),
                                      QDateTime::fromMSecsSinceEpoch(kStart + i * 1000)};
            if (i == 0) {
                record.orderId = 42;
                record.label = QStringLiteral("Table 4");
            }
            if (i == 1) {
                record.label = QString();
            }
            test::await(_files->outbox->add(record));
        }
        SimFault down;
        down.method = "POST";
        down.path = kReportPath;
        down.status = 503;
        down.body = R"({"message":"Service Unavailable"})";
        // Only the first POST to the path gets the 503; later ones pass through.
        down.times = 1;
        _venue->backend->addFault(down);

        test::LogCapture log;
        // The refused flush reports 0, logs a deferred warning and delivers nothing. pending()
        // still starts at k000, so the retry starts again from the oldest record.
        QCOMPARE(test::await(_files->outbox->flush(report())), 0);
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .contains(QStringLiteral("Offline print report deferred")));
        QCOMPARE(_venue->backend->receivedJson()["offline_prints"].size(), size_t(0));
        QCOMPARE(_files->outbox->pending().size(), size_t(100));
        QCOMPARE(_files->outbox->pending().front().idempotencyKey, keyOf(0));

        // The remaining 250 records leave as 100, 100 and 50, then 0 once the outbox is empty.
        QCOMPARE(test::await(_files->outbox->flush(report())), 100);
        QCOMPARE(test::await(_files->outbox->flush(report())), 100);
        QCOMPARE(test::await(_files->outbox->flush(report())), 50);
        QCOMPARE(test::await(_files->outbox->flush(report())), 0);
        QVERIFY(_files->outbox->pending().empty());

        // The refused batch went again unchanged, and every print reached the backend once, oldest first.
        const std::vector<Json> batches = sentBatches();
        // Four requests in all: the refused one plus the three that were accepted.
        QCOMPARE(batches.size(), size_t(4));
        QCOMPARE(batches[0], batches[1]);
        QCOMPARE(keysOf(batches[1]), keyRange(0, 100));
        QCOMPARE(keysOf(batches[2]), keyRange(100, 200));
        QCOMPARE(keysOf(batches[3]), keyRange(200, 250));
        const SimJson received = _venue->backend->receivedJson()["offline_prints"];
        QCOMPARE(keysOf(received), keyRange(0, 250));
        QCOMPARE(log.lines(DiagnosticLineLevel::info),
                 QStringList({QStringLiteral("Reported 100 offline print(s) to the server"),
                              QStringLiteral("Reported 100 offline print(s) to the server"),
                              QStringLiteral("Reported 50 offline print(s) to the server")}));

        // Area "7" goes out as the number 7 with the order id and label; "bar" goes as a string.
        // Record 1's empty label and absent order id are both left out. printed_at is kStart +
        // i·1000 written in UTC with milliseconds.
        QCOMPARE(received[0], Json::parse(R"({"idempotency_key": "k000", "service_area_id": 7, "order_id": 42,
            "label": "Table 4", "printed_at": "2023-11-14T22:13:20.000Z"})"));
        QCOMPARE(received[1], Json::parse(R"({"idempotency_key": "k001", "service_area_id": "bar",
            "printed_at": "2023-11-14T22:13:21.000Z"})"));
    }

    void revokedCredentialsKeepTheRecords() {
        test::await(_files->outbox->add(OfflinePrintRecord{QStringLiteral("k1"), QStringLiteral("7"),
                                                           QDateTime::fromMSecsSinceEpoch(kStart)}));
        _venue->backend->setCredentialsRevoked(true);
        // The rejected flush reports 0 and keeps the record. Exactly one request was made, so the
        // flush does not retry, and isFlushing is false again afterwards.
        QCOMPARE(test::await(_files->outbox->flush(report())), 0);
        QCOMPARE(_files->outbox->pending().size(), size_t(1));
        QCOMPARE(_venue->backend->requestsTo(kReportPath).size(), size_t(1));
        QVERIFY(!_files->outbox->isFlushing());
    }
};

QTEST_GUILESS_MAIN(TestOfflinePrintFlush)
#include "tst_offline_print_flush.moc"
