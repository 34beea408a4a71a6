// The captain's boards on a clock the test moves: claims and their sweep, handovers and their
// lifetime, the relay outbox with its re-offer and its bounds.
#include "services/lan/lan_floor_coordinator.h"
#include "services/lan/lan_handover_board.h"
#include "services/lan/lan_relay_outbox.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kA = QStringLiteral("station-a");
const QString kB = QStringLiteral("station-b");
const QString kPath = QStringLiteral("/cafe/pos/offline-orders/sync");

// Builds an entry with only table_id and client_uuid "order-<id>", relying on fromJson accepting
// that pair, which floorEntriesRead shows for a non-negative id and a non-empty uuid. For example,
// table(2) writes back as {"table_id":2,"client_uuid":"order-2","pax":1,"has_items":false}.
LanFloorEntry table(qint64 id) {
    return *LanFloorEntry::fromJson(Json{{"table_id", id}, {"client_uuid", "order-" + std::to_string(id)}});
}

// Lists the batch_id of each element of a take() result in the order given, so tests can check
// both which batches are handed out and their order.
QStringList ids(const Json& batches) {
    QStringList list;
    for (const Json& batch : batches) {
        list.append(QString::fromStdString(batch["batch_id"].get<std::string>()));
    }
    return list;
}

} // namespace

class TestLanBoards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Each row pairs the input JSON with the dump of toJson after reading it, or an empty array
    // when fromJson gives no entry. In "all members" the text "7" is read as the integer 7 and
    // written back as a number.
    void floorEntriesRead_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("all members")
            << QByteArray(
                   R"({"table_id":"7","client_uuid":"u","customer_name":"Ana","pax":3,"has_items":true})")
            << QByteArray(
                   R"({"table_id":7,"client_uuid":"u","customer_name":"Ana","pax":3,"has_items":true})");
        // A whole float 7.0 is read as 7. A non-text customer_name is dropped from the output, a
        // non-number pax falls back to 1, and has_items 1 reads as false because only a JSON
        // boolean counts.
        QTest::newRow("defaults")
            << QByteArray(R"({"table_id":7.0,"client_uuid":"u","customer_name":5,"pax":"x","has_items":1})")
            << QByteArray(R"({"table_id":7,"client_uuid":"u","pax":1,"has_items":false})");
        // An empty uuid, a negative table id and a missing table id all make fromJson refuse.
        QTest::newRow("empty uuid") << QByteArray(R"({"table_id":7,"client_uuid":""})") << QByteArray();
        QTest::newRow("negative table") << QByteArray(R"({"table_id":-7,"client_uuid":"u"})") << QByteArray();
        QTest::newRow("no table") << QByteArray(R"({"client_uuid":"u"})") << QByteArray();
    }

    void floorEntriesRead() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, written);
        const std::optional<LanFloorEntry> entry = LanFloorEntry::fromJson(Json::parse(json.toStdString()));
        // A refused entry maps to an empty array, so refused rows compare empty with empty.
        QCOMPARE(entry ? QByteArray::fromStdString(entry->toJson().dump()) : QByteArray(), written);
    }

    void claimsFollowTheHolderOrder() {
        auto clock = std::make_shared<test::ManualClock>();
        LanFloorCoordinator floor(clock);
        // Counted on from the time of day, so a restarted captain never repeats a number.
        const qint64 start = floor.version();
        // The version starts at the clock's milliseconds. Publishing adds one, and so does each
        // granted claim below; a refused claim adds nothing.
        QCOMPARE(start, clock->now().toMSecsSinceEpoch());
        floor.publish(kA, {table(7)}, QStringLiteral("Kasir A"));
        QCOMPARE(floor.version(), start + 1);

        // The false argument is a claim that yields to others. B meets A's published entry for
        // table 7, so the result names A and the label A gave when publishing.
        LanClaimResult refused = floor.claim(kB, false, QStringLiteral("Kasir B"), 7);
        QVERIFY(!refused.granted);
        QCOMPARE(refused.holderDeviceId, kA);
        QCOMPARE(refused.holderLabel, std::optional(QStringLiteral("Kasir A")));
        QCOMPARE(floor.version(), start + 1);

        // With true the claim overrides A's published entry and counts as one change.
        QVERIFY(floor.claim(kB, true, QStringLiteral("Kasir B"), 7).granted);
        QCOMPARE(floor.version(), start + 2);
        // A's own entry does not block A, but B's claim now does.
        QCOMPARE(floor.claim(kA, false, std::nullopt, 7).holderDeviceId, kB);

        // A claim of a table nobody published blocks others, not its holder, and is renewed.
        QVERIFY(floor.claim(kA, false, std::nullopt, 9).granted);
        // A claimed table 9 without publishing it, so only A's claim stands in B's way.
        const LanClaimResult byClaim = floor.claim(kB, false, std::nullopt, 9);
        QVERIFY(!byClaim.granted);
        QCOMPARE(byClaim.holderDeviceId, kA);
        // A renews at 60 s. At 120 s B is still refused, although a claim lapses after 90 s (next
        // test), so the lapse counts from the renewal.
        clock->advance(60s);
        QVERIFY(floor.claim(kA, false, std::nullopt, 9).granted);
        clock->advance(60s);
        QVERIFY(!floor.claim(kB, false, std::nullopt, 9).granted);

        // Releasing another station's claim changes nothing.
        const qint64 before = floor.version();
        // A release by a station that does not hold the claim neither bumps the version nor frees
        // the table.
        floor.release(kB, 9);
        QCOMPARE(floor.version(), before);
        QVERIFY(!floor.claim(kB, false, std::nullopt, 9).granted);
        // Only the holder's release counts: it is one change, and B can then claim at once.
        floor.release(kA, 9);
        QCOMPARE(floor.version(), before + 1);
        QVERIFY(floor.claim(kB, false, std::nullopt, 9).granted);
    }

    void claimsLapseAfterNinetySeconds() {
        auto clock = std::make_shared<test::ManualClock>();
        LanFloorCoordinator floor(clock);
        QVERIFY(floor.claim(kA, false, std::nullopt, 3).granted);
        // At 89 s the claim still blocks B and is still listed; one second later it has lapsed.
        clock->advance(89s);
        QVERIFY(!floor.claim(kB, false, std::nullopt, 3).granted);
        QCOMPARE(floor.state()["claims"].size(), 1U);
        clock->advance(1s);
        // The version is read before state() because state() sweeps lapsed claims itself and
        // counts the sweep as a change.
        const qint64 before = floor.version();
        const Json state = floor.state();
        QCOMPARE(state["claims"].size(), 0U);
        // The sweep that removed it is a change of the floor.
        QCOMPARE(state["version"].get<qint64>(), before + 1);
        QVERIFY(floor.claim(kB, false, std::nullopt, 3).granted);
    }

    // A last published 60 s before the read, B 30 s before. Only A is reported stale, and A has no
    // label because it published with nullopt.
    void stateReportsStaleFloors() {
        auto clock = std::make_shared<test::ManualClock>();
        LanFloorCoordinator floor(clock);
        floor.publish(kA, {table(1)}, std::nullopt);
        clock->advance(30s);
        floor.publish(kB, {table(2)}, QStringLiteral("Kasir B"));
        QVERIFY(floor.claim(kB, false, QStringLiteral("Kasir B"), 5).granted);
        clock->advance(30s);
        const Json state = floor.state();
        QCOMPARE(
            QByteArray::fromStdString(state["devices"].dump()),
            QByteArray(
                R"([{"device_id":"station-a","last_seen_at":"2026-03-01T08:00:00.000Z","stale":true,)"
                R"("entries":[{"table_id":1,"client_uuid":"order-1","pax":1,"has_items":false}]},)"
                R"({"device_id":"station-b","label":"Kasir B","last_seen_at":"2026-03-01T08:00:30.000Z",)"
                R"("stale":false,"entries":[{"table_id":2,"client_uuid":"order-2","pax":1,"has_items":false}]}])"));
        // B's claim was made at the 30 s mark, so its until lies 90 s later.
        QCOMPARE(
            QByteArray::fromStdString(state["claims"].dump()),
            QByteArray(
                R"([{"table_id":5,"device_id":"station-b","label":"Kasir B","until":"2026-03-01T08:02:00.000Z"}])"));
    }

    void handoverRunsOnceThrough() {
        auto clock = std::make_shared<test::ManualClock>();
        LanHandoverBoard board(clock);
        // The second argument is the holder and the third the requester; a station cannot ask a
        // handover of itself.
        QVERIFY(!board.request("u1", kB, kB, std::nullopt));
        QVERIFY(board.request("u1", kA, kB, QStringLiteral("Kasir B")));
        // Another station cannot take over an open request; the same station may renew it.
        QVERIFY(!board.request("u1", kA, QStringLiteral("station-c"), std::nullopt));
        // Renewing by the same requester is granted again, and the list still holds one request.
        QVERIFY(board.request("u1", kA, kB, QStringLiteral("Kasir B")));
        // The holder sees the open request under to_send; nothing is offered yet, so to_take is
        // empty.
        QCOMPARE(
            QByteArray::fromStdString(board.list(kA).dump()),
            QByteArray(
                R"({"to_send":[{"client_uuid":"u1","requester_device_id":"station-b","requester_label":"Kasir B"}],"to_take":[]})"));
        // Accepting fails before the holder has offered, and only the holder may offer.
        QVERIFY(!board.accept("u1", kB));
        QVERIFY(!board.offer("u1", kB, Json{{"x", 1}}));
        QVERIFY(board.offer("u1", kA, Json{{"x", 1}}));
        // A second offer is refused and the first record stays, as the requester's list shows
        // {"x":1}.
        QVERIFY(!board.offer("u1", kA, Json{{"x", 2}}));
        QCOMPARE(
            QByteArray::fromStdString(board.list(kB).dump()),
            QByteArray(
                R"({"to_send":[],"to_take":[{"client_uuid":"u1","holder_device_id":"station-a","record":{"x":1}}]})"));
        // The requester's accept succeeds once; a repeated accept is refused.
        QVERIFY(board.accept("u1", kB));
        QVERIFY(!board.accept("u1", kB));
        // The requester sees it accepted as often as it asks; the holder learns it once.
        QCOMPARE(QByteArray::fromStdString(board.status(kB, {"u1", "u9"}).dump()),
                 QByteArray(R"({"handovers":{"u1":{"status":"accepted"}}})"));
        // A station that is neither holder nor requester gets an empty map, and an unknown uuid
        // such as "u9" is simply left out.
        QCOMPARE(QByteArray::fromStdString(board.status(QStringLiteral("station-c"), {"u1"}).dump()),
                 QByteArray(R"({"handovers":{}})"));
        // The holder reads the accepted status as well.
        QCOMPARE(QByteArray::fromStdString(board.status(kA, {"u1"}).dump()),
                 QByteArray(R"({"handovers":{"u1":{"status":"accepted"}}})"));
        // After that, this query by kB gets an empty map.
        QCOMPARE(QByteArray::fromStdString(board.status(kB, {"u1"}).dump()),
                 QByteArray(R"({"handovers":{}})"));
    }

    void refusedHandoverCanBeAskedAgain() {
        auto clock = std::make_shared<test::ManualClock>();
        LanHandoverBoard board(clock);
        QVERIFY(board.request("u1", kA, kB, std::nullopt));
        QVERIFY(!board.request("u1", kA, QStringLiteral("station-c"), std::nullopt));
        // The holder refuses with a reason, which the holder's status then reports alongside
        // "refused".
        QVERIFY(board.refuse("u1", kA, QStringLiteral("still paying")));
        QCOMPARE(QByteArray::fromStdString(board.status(kA, {"u1"}).dump()),
                 QByteArray(R"({"handovers":{"u1":{"status":"refused","reason":"still paying"}}})"));
        // Once refused, the request no longer blocks another requester, unlike at the earlier
        // refusal.
        QVERIFY(board.request("u1", kA, QStringLiteral("station-c"), std::nullopt));
    }

    void handoversExpire() {
        auto clock = std::make_shared<test::ManualClock>();
        LanHandoverBoard board(clock);
        QVERIFY(board.request("open", kA, kB, std::nullopt));
        QVERIFY(board.request("done", kA, kB, std::nullopt));
        QVERIFY(board.offer("done", kA, Json::object()));
        QVERIFY(board.accept("done", kB));
        // An open request is still listed at 599 s and gone at 600 s. After that, another
        // requester may take over "open".
        clock->advance(599s);
        QCOMPARE(board.list(kA)["to_send"].size(), 1U);
        clock->advance(1s);
        QCOMPARE(board.list(kA)["to_send"].size(), 0U);
        QVERIFY(board.request("open", kA, QStringLiteral("station-c"), std::nullopt));
        // An accepted one lives three times as long.
        QCOMPARE(board.status(kB, {"done"})["handovers"].size(), 1U);
        // The accepted "done" is still reported at 1799 s and gone at 1800 s, three times the 600
        // s of an open one.
        clock->advance(1199s);
        QCOMPARE(board.status(kB, {"done"})["handovers"].size(), 1U);
        clock->advance(1s);
        QCOMPARE(board.status(kB, {"done"})["handovers"].size(), 0U);
    }

    void handoverBoardIsBounded() {
        auto clock = std::make_shared<test::ManualClock>();
        LanHandoverBoard board(clock);
        test::LogCapture log;
        // Fills the board to kMaxHandovers open requests; each is granted.
        for (int i = 0; i < LanHandoverBoard::kMaxHandovers; ++i) {
            QVERIFY(board.request(QString::number(i), kA, kB, std::nullopt));
        }
        // The next request is refused, and the warning names the requester.
        QVERIFY(!board.request("one-more", kA, kB, std::nullopt));
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .join('\n')
                    .contains("are open, refused the request of station-b"));
        // Each blob is half of kMaxRecordBytes, and the JSON around it adds bytes, so two of them
        // exceed the record budget while one big and one small record still fit.
        const Json big{{"blob", std::string(LanHandoverBoard::kMaxRecordBytes / 2, 'x')}};
        QVERIFY(board.offer("0", kA, big));
        QVERIFY(!board.offer("1", kA, big));
        QVERIFY(board.offer("1", kA, Json{{"small", true}}));
        // Accepting drops the record and frees its share of the budget.
        QVERIFY(board.accept("0", kB));
        QVERIFY(board.offer("2", kA, big));
    }

    void relayPutIsIdempotentPerStation() {
        auto clock = std::make_shared<test::ManualClock>();
        LanRelayOutbox outbox(clock);
        // Putting the same batch id again from the same station returns true but keeps the first
        // body, as take() shows {"n":1}.
        QVERIFY(outbox.put("b1", Json{{"n", 1}}, kA, kPath));
        QVERIFY(outbox.put("b1", Json{{"n", 2}}, kA, kPath));
        // The same batch id from another station is refused and stores nothing new, leaving one
        // batch waiting.
        QVERIFY(!outbox.put("b1", Json{{"n", 3}}, kB, kPath));
        QCOMPARE(outbox.waiting(), 1);
        const Json taken = outbox.take(5);
        QCOMPARE(
            QByteArray::fromStdString(taken.dump()),
            QByteArray(
                R"([{"batch_id":"b1","origin_device_id":"station-a","path":"/cafe/pos/offline-orders/sync","body":{"n":1}}])"));
    }

    void relayReoffersAfterTwoMinutesAndFirstReportWins() {
        auto clock = std::make_shared<test::ManualClock>();
        LanRelayOutbox outbox(clock);
        // Insertion order is z, a, m, so the following takes show that batches come out in put
        // order and not sorted by id.
        for (const char* id : {"z", "a", "m"}) {
            QVERIFY(outbox.put(id, Json::object(), kA, kPath));
        }
        // take(n) hands out at most n batches. Taken batches are held back, so the second take
        // gets only "m".
        QCOMPARE(ids(outbox.take(2)), QStringList({"z", "a"}));
        QCOMPARE(ids(outbox.take(5)), QStringList({"m"}));
        // Taken batches are offered again once 120 s have passed, not at 119 s.
        clock->advance(119s);
        QCOMPARE(ids(outbox.take(5)), QStringList());
        clock->advance(1s);
        // The first report for "a" is kept and the second is ignored. A reported batch is no
        // longer offered, so only "z" and "m" come back and still count as waiting.
        outbox.report("a", Json{{"ok", 1}});
        outbox.report("a", Json{{"ok", 2}});
        QCOMPARE(ids(outbox.take(5)), QStringList({"z", "m"}));
        QCOMPARE(outbox.waiting(), 2);
        // Results go only to the station that put the batch, so kB gets nothing.
        QCOMPARE(QByteArray::fromStdString(outbox.results({"a", "z"}, kB).dump()), QByteArray("{}"));
        // The origin gets the first report; unreported "z" and unknown "nope" are left out.
        QCOMPARE(QByteArray::fromStdString(outbox.results({"a", "z", "nope"}, kA).dump()),
                 QByteArray(R"({"a":{"ok":1}})"));
        // A result is handed over once; asking again returns an empty map.
        QCOMPARE(QByteArray::fromStdString(outbox.results({"a"}, kA).dump()), QByteArray("{}"));
    }

    void relayIsBounded() {
        auto clock = std::make_shared<test::ManualClock>();
        LanRelayOutbox outbox(clock);
        test::LogCapture log;
        // One station gets its share, not the whole relay.
        for (int i = 0; i < LanRelayOutbox::kShareOfStation; ++i) {
            QVERIFY(outbox.put(QStringLiteral("a%1").arg(i), Json::object(), kA, kPath));
        }
        // The station's next put is refused, and the warning reports its count, 100 here.
        QVERIFY(!outbox.put("a-more", Json::object(), kA, kPath));
        QVERIFY(
            log.lines(DiagnosticLineLevel::warning).join('\n').contains("station-a already has 100 batches"));
        // The capacity holds over all stations; a collected result makes room again.
        int stored = LanRelayOutbox::kShareOfStation;
        // Fills the rest of kCapacity with stations s0, s1, … each kept within its share, so the
        // total cap, not a station share, is what refuses "late".
        for (int s = 0; stored < LanRelayOutbox::kCapacity; ++s) {
            for (int i = 0; i < LanRelayOutbox::kShareOfStation && stored < LanRelayOutbox::kCapacity;
                 ++i, ++stored) {
                QVERIFY(outbox.put(QStringLiteral("s%1-%2").arg(s).arg(i), Json::object(),
                                   QStringLiteral("s%1").arg(s), kPath));
            }
        }
        QVERIFY(!outbox.put("late", Json::object(), QStringLiteral("late-station"), kPath));
        // Once the origin s0 has collected the reported result, that slot is free and the new
        // station's batch fits.
        outbox.report("s0-0", Json::object());
        QCOMPARE(outbox.results({"s0-0"}, "s0").size(), 1U);
        QVERIFY(outbox.put("late", Json::object(), QStringLiteral("late-station"), kPath));
    }

    void relayHasAByteBudgetAndAnEnd() {
        auto clock = std::make_shared<test::ManualClock>();
        LanRelayOutbox outbox(clock);
        test::LogCapture log;
        // Each blob is a third of kMaxBytes, and JSON adds more around it, so the third batch
        // crosses the byte budget even though each one comes from a different station.
        const Json big{{"blob", std::string(LanRelayOutbox::kMaxBytes / 3, 'x')}};
        QVERIFY(outbox.put("1", big, kA, kPath));
        QVERIFY(outbox.put("2", big, kB, kPath));
        QVERIFY(!outbox.put("3", big, QStringLiteral("station-c"), kPath));
        QVERIFY(log.lines(DiagnosticLineLevel::warning).join('\n').contains("bytes, refused a batch of"));
        // Batches nobody collects go at last, answered or not.
        outbox.report("1", Json::object());
        clock->advance(std::chrono::seconds(LanRelayOutbox::kExpirySeconds));
        QCOMPARE(outbox.waiting(), 0);
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .join('\n')
                    .contains("dropped 2 batches nobody collected"));
        // Dropping the expired batches frees their bytes, so the refused batch now fits.
        QVERIFY(outbox.put("3", big, QStringLiteral("station-c"), kPath));
    }
};

QTEST_GUILESS_MAIN(TestLanBoards)
#include "tst_lan_boards.moc"
