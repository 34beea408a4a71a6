// The captain's checks in their order, and crew and captain services talking over real loopback
// sockets through the local server: signed calls, the boards across stations, the one signed clock
// correction, and answers that are not the captain's.
#include "config/lan_sync_config.h"
#include "services/lan/lan_signing.h"
#include "services/lan/lan_sync_service.h"
#include "services/lan/local_ingest_server.h"
#include "support/bounded_await.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/test_env.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace ls = vostrel::lansigning;

namespace {

const QString kCaptainId = QStringLiteral("captain");
const QString kCrew1 = QStringLiteral("crew-1");
const QString kCrew2 = QStringLiteral("crew-2");
const QString kSecret1 = QStringLiteral("first crew secret");
const QString kSecret2 = QStringLiteral("second crew secret");

// Builds the captain's configuration. Its crew table maps each crew id to the secret that crew
// signs with. The "crew-empty" entry has an empty secret, and the "device with an empty secret"
// row expects it refused. The "captain own" token belongs to the captain and is not in the crew
// table, so the "captain's own id" row expects 401.
LanSyncConfig captainConfig() {
    return *LanSyncConfig::fromJson(Json{{"role", "captain"},
                                         {"token", "captain own"},
                                         {"device_id", kCaptainId.toStdString()},
                                         {"device_label", "Kasir Utama"},
                                         {"crew_tokens",
                                          {{kCrew1.toStdString(), kSecret1.toStdString()},
                                           {kCrew2.toStdString(), kSecret2.toStdString()},
                                           {"crew-empty", ""}}}});
}

// Builds a crew configuration whose token is the secret it signs with. Its label is "Label " plus
// the id, which is why a refused claim later reports holder_label "Label crew-1". The address
// defaults to loopback; crewWithoutCaptainAddressIsUnreachable passes an empty one and one with a
// path.
LanSyncConfig crewConfig(const QString& id, const QString& secret, const QString& address = "127.0.0.1") {
    return *LanSyncConfig::fromJson(
        Json{{"role", "crew"},
             {"token", secret.toStdString()},
             {"device_id", id.toStdString()},
             {"device_label", QString(QStringLiteral("Label ") + id).toStdString()},
             {"captain_address", address.toStdString()}});
}

// A crew request as the wire carries it, signed unless a test spoils it.
struct Request {
    // Filled in order as device id, nonce, signature and time text, matching the brace initialiser
    // in signedBy.
    LanRequestHeaders headers;
    QByteArray body;

    // The signature covers the op's wire text, the time as decimal milliseconds, the nonce and the
    // body, keyed by the secret. A test that spoils one of these after signing leaves the
    // signature valid for the old values only. The default nonce is 32 characters long.
    static Request signedBy(const QString& device, const QString& secret, LanCallOp op, qint64 time,
                            const QByteArray& body = R"({"table_id":7})",
                            const QByteArray& nonce = "0123456789abcdef0123456789abcdef") {
        const QByteArray timeText = QByteArray::number(time);
        const std::string_view wire = lanCallOpWire(op);
        return Request{LanRequestHeaders{
                           device.toUtf8(), nonce,
                           ls::requestSignature(secret, QByteArrayView(wire.data(), qsizetype(wire.size())),
                                                timeText, nonce, body),
                           timeText},
                       body};
    }
};

// A host on the LAN that answers every request with the same bytes, to play a captain that is not one.
class CannedServer {
public:
    // Gathers each socket's bytes across readyRead calls until the header block has ended and the
    // body holds Content-Length bytes. It then counts one request, writes the canned answer and
    // disconnects. Anything short of that waits for more data.
    explicit CannedServer(QByteArray answer)
        : _answer(std::move(answer)) {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _received[socket] += socket->readAll();
                    const QByteArray& got = _received[socket];
                    // The header block ends at the first blank line; until it arrives, nothing is
                    // answered.
                    const qsizetype end = got.indexOf("\r\n\r\n");
                    // Lowercasing keeps ASCII lengths unchanged, so the index found in the lowered
                    // copy also points into the original bytes.
                    const qsizetype at = got.toLower().indexOf("content-length:");
                    if (end < 0 || at < 0) {
                        return;
                    }
                    // 15 is the length of "content-length:". For "Content-Length: 2\r\n", mid
                    // takes " 2", and trimming gives 2.
                    const qsizetype length =
                        got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    // Body bytes received are the total minus the header end minus the four
                    // CRLFCRLF bytes. With headers ending at index 100 and 106 bytes in all, that
                    // is 2, enough for a length of 2.
                    if (got.size() - end - 4 >= length) {
                        ++requests;
                        socket->write(_answer);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        // Port 0 lets the system pick a free port; tests read it back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
    }

    QTcpServer server;
    // Counts complete requests answered. The refusal rows expect exactly one, so the crew must not
    // retry.
    int requests = 0;

private:
    QByteArray _answer;
    // Keyed by socket pointer, so concurrent connections each build up their own request.
    QHash<QTcpSocket*, QByteArray> _received;
};

// Writes a raw HTTP/1.1 response. Each extra header passed in must end with its own CRLF, as the
// callers do. Content-Length is taken from the body, and Connection: close matches the server
// hanging up after answering.
QByteArray answerWith(int status, const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Each test gets a fresh captain on a manual clock and a local ingest server bound to it. Crews
// created through crew() reach that captain over real loopback sockets unless a test points them
// elsewhere.
class TestLanSyncService : public QObject {
    Q_OBJECT

private:
    // Crews default to this same clock, so they agree with the captain unless a test hands them
    // their own.
    std::shared_ptr<test::ManualClock> _captainClock;
    std::unique_ptr<LanSyncService> _captain;
    std::unique_ptr<LocalIngestServer> _server;

    // Milliseconds since the epoch, the unit signedBy signs and captainTime reports.
    qint64 captainNow() const { return _captainClock->now().toMSecsSinceEpoch(); }

    // Uses the captain's clock and the server's bound port unless given others. Port 1 stands for
    // a host nobody listens on. The configure result is ignored, since a crew configuration does
    // not serve.
    std::unique_ptr<LanSyncService> crew(const QString& id, const QString& secret,
                                         std::shared_ptr<Clock> clock = {}, quint16 port = 0) {
        auto service = std::make_unique<LanSyncService>(
            LanSyncService::Options{clock ? clock : _captainClock, port ? port : *_server->boundPort(),
                                    std::chrono::milliseconds(3000)});
        service->configure(crewConfig(id, secret));
        return service;
    }

    // Blocks, with a bound, on the result the service's call returns, so each line of a test sees
    // the previous call finished.
    Json call(LanSyncService& service, LanCallOp op, Json body = Json::object()) {
        return test::awaitBounded(service.call(op, std::move(body)));
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // The captain is configured before the clock advances, so its start lies 10 minutes back. Even
    // the row signed 301 s behind is then still after that start. The server must have started
    // before any crew calls it.
    void init() {
        _captainClock = std::make_shared<test::ManualClock>();
        _captain = std::make_unique<LanSyncService>(LanSyncService::Options{_captainClock});
        QVERIFY(_captain->configure(captainConfig()));
        // The captain started a while ago: requests of the last minutes are after its start.
        _captainClock->advance(10min);
        LocalIngestServer::Options options;
        options.port = 0;
        options.lan = _captain.get();
        // The server keeps a plain pointer to the captain through options.lan.
        _server = std::make_unique<LocalIngestServer>(options);
        test::awaitBounded(_server->start());
    }

    void cleanup() {
        // The server goes first, because it still points at the captain.
        _server.reset();
        _captain.reset();
    }

    // configure returns whether serving changed. A crew configuration does not serve, so it
    // returns false. The first captain configuration returns true, and the identical one after it
    // returns false. An empty token switches serving off again, so that returns true and leaves no
    // config, and health then answers "off".
    void configuringReportsAChangeOfServing() {
        auto clock = std::make_shared<test::ManualClock>();
        LanSyncService service({clock});
        QVERIFY(!service.configure(crewConfig(kCrew1, kSecret1)));
        QVERIFY(!service.servesLan());
        QVERIFY(service.configure(captainConfig()));
        QVERIFY(!service.configure(captainConfig()));
        // An inactive configuration counts as none.
        QVERIFY(service.configure(
            *LanSyncConfig::fromJson(Json{{"role", "captain"}, {"token", ""}, {"device_id", "d"}})));
        QVERIFY(!service.config());
        QCOMPARE(test::awaitBounded(service.call(LanCallOp::health, Json::object())).dump(),
                 std::string(R"({"status":"off"})"));
    }

    // Rows follow the captain's checks. A time up to 300 s either side passes, and beyond it the
    // answer is 401 carrying the captain's time. Nonces of 16 and 32 characters pass, while 15 and
    // 129 do not. The device must be a known crew with a non-empty secret, the signature must
    // match, and the time must be an integer. Only then is the body looked at, which gives 400 for
    // an array.
    void captainChecksInOrder_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<qint64>("skewMs");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("spoil");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("carriesTime");
        const QByteArray nonce = "0123456789abcdef0123456789abcdef";
        QTest::newRow("signed") << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray() << 200 << false;
        QTest::newRow("299 s behind passes")
            << kCrew1 << kSecret1 << qint64(-299'000) << nonce << QByteArray() << 200 << false;
        QTest::newRow("exactly 300 s ahead passes")
            << kCrew1 << kSecret1 << qint64(300'000) << nonce << QByteArray() << 200 << false;
        QTest::newRow("301 s behind is told the time")
            << kCrew1 << kSecret1 << qint64(-301'000) << nonce << QByteArray() << 401 << true;
        QTest::newRow("10 min ahead is told the time")
            << kCrew1 << kSecret1 << qint64(600'000) << nonce << QByteArray() << 401 << true;
        QTest::newRow("nonce of 16") << kCrew1 << kSecret1 << qint64(0) << QByteArray("0123456789abcdef")
                                     << QByteArray() << 200 << false;
        QTest::newRow("nonce of 15") << kCrew1 << kSecret1 << qint64(0) << QByteArray("0123456789abcde")
                                     << QByteArray() << 401 << false;
        QTest::newRow("nonce too long")
            << kCrew1 << kSecret1 << qint64(0) << QByteArray(129, 'a') << QByteArray() << 401 << false;
        QTest::newRow("captain's own id") << kCaptainId << QStringLiteral("captain own") << qint64(0) << nonce
                                          << QByteArray() << 401 << false;
        QTest::newRow("unknown device")
            << QStringLiteral("crew-9") << kSecret1 << qint64(0) << nonce << QByteArray() << 401 << false;
        QTest::newRow("device with an empty secret") << QStringLiteral("crew-empty") << QString() << qint64(0)
                                                     << nonce << QByteArray() << 401 << false;
        QTest::newRow("other crew's secret")
            << kCrew1 << kSecret2 << qint64(0) << nonce << QByteArray() << 401 << false;
        QTest::newRow("tampered body")
            << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray("body") << 401 << false;
        QTest::newRow("no signature")
            << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray("signature") << 401 << false;
        QTest::newRow("time not an integer")
            << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray("time") << 401 << false;
        QTest::newRow("time too long to be one")
            << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray("huge time") << 401 << false;
        // The array body is signed as it is, so only the body check can refuse it.
        QTest::newRow("body an array")
            << kCrew1 << kSecret1 << qint64(0) << nonce << QByteArray("array") << 400 << false;
    }

    void captainChecksInOrder() {
        QFETCH(QString, device);
        QFETCH(QString, secret);
        QFETCH(qint64, skewMs);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, spoil);
        QFETCH(int, status);
        QFETCH(bool, carriesTime);
        // Only the "array" row signs a different body; every other row signs the same object.
        const QByteArray body = spoil == "array" ? QByteArray("[1]") : QByteArray(R"({"table_id":7})");
        Request request =
            Request::signedBy(device, secret, LanCallOp::claim, captainNow() + skewMs, body, nonce);
        // Changing the body after signing breaks the signature: 8 instead of the signed 7.
        if (spoil == "body") {
            request.body = R"({"table_id":8})";
        } else if (spoil == "signature") {
            request.headers.signature.reset();
        } else if (spoil == "time" || spoil == "huge time") {
            const QByteArray time = spoil == "time" ? "1772352000000.0" : "1000000000000000000";
            request = Request::signedBy(device, secret, LanCallOp::claim, 0, body, nonce);
            request.headers.time = time;
            request.headers.signature = ls::requestSignature(secret, "claim", time, nonce, body);
        }
        const LanNetworkAnswer answer =
            _captain->handleNetwork(request.headers, LanCallOp::claim, request.body);
        QCOMPARE(answer.status, status);
        // A body comes back only on success; refusals carry none.
        QCOMPARE(answer.body.has_value(), status == 200);
        QCOMPARE(answer.captainTime.has_value(), carriesTime);
        if (carriesTime) {
            // The manual clock has not moved since signing, so the reported time is exactly the
            // captain's now.
            QCOMPARE(*answer.captainTime, captainNow());
            // Signed for the crew whose signature was checked, bound to its nonce.
            QCOMPARE(*answer.signature, ls::skewSignature(secret, nonce, QByteArray::number(captainNow())));
        }
        if (status == 200) {
            // The answer is signed over the crew's nonce and the body, so a reply cannot be moved
            // to another request.
            QCOMPARE(*answer.signature, ls::responseSignature(secret, nonce, *answer.body));
            QCOMPARE(*answer.body, QByteArray(R"({"granted":true})"));
        }
        // The nonce is spent once the time passed, even when the body is then refused.
        const bool spent = status == 200 || status == 400;
        const LanNetworkAnswer again =
            _captain->handleNetwork(request.headers, LanCallOp::claim, request.body);
        // Rows refused before the nonce was spent give the same status again, for example the skew
        // rows still get 401.
        QCOMPARE(again.status, spent ? 401 : status);
    }

    // The first use passes. The same request 299 s later is still inside the time window, so only
    // the remembered nonce can refuse it. After 30 s more, that is 329 s after signing, a new
    // captain on the same clock has no memory of the nonce.
    void replaysStayRefused() {
        const Request request = Request::signedBy(kCrew1, kSecret1, LanCallOp::state, captainNow(), "{}");
        QCOMPARE(_captain->handleNetwork(request.headers, LanCallOp::state, request.body).status, 200);
        _captainClock->advance(299s);
        QCOMPARE(_captain->handleNetwork(request.headers, LanCallOp::state, request.body).status, 401);
        // After a restart the captain remembers no nonce, but refuses what was signed before it
        // started and tells the time, signed, so a real crew moves on.
        _captainClock->advance(30s);
        // It shares the clock, so it starts at 329 s after the request was signed.
        LanSyncService restarted({_captainClock});
        restarted.configure(captainConfig());
        const LanNetworkAnswer answer =
            restarted.handleNetwork(request.headers, LanCallOp::state, request.body);
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.captainTime, std::optional(captainNow()));
        // The floor's number never goes back across the restart.
        QVERIFY(restarted.floorVersion() > _captain->floorVersion());
    }

    // Here the last option is 3, and three distinct nonces fill it. A fourth valid request is then
    // refused with 503 rather than 401. The captain is built on the current clock, and the
    // minute's advance puts the requests after its start.
    void tooManyRememberedRequestsAreRefused() {
        LanSyncService captain({_captainClock, 9189, 3000ms, 3});
        captain.configure(captainConfig());
        _captainClock->advance(1min);
        for (int i = 0; i < 3; ++i) {
            // Nonces "000…0", "000…1" and "000…2", each right-justified to 32 characters.
            const Request r = Request::signedBy(kCrew1, kSecret1, LanCallOp::health, captainNow(), "{}",
                                                QByteArray::number(i).rightJustified(32, '0'));
            QCOMPARE(captain.handleNetwork(r.headers, LanCallOp::health, r.body).status, 200);
        }
        const Request fourth =
            Request::signedBy(kCrew1, kSecret1, LanCallOp::health, captainNow(), "{}", QByteArray(32, 'f'));
        QCOMPARE(captain.handleNetwork(fourth.headers, LanCallOp::health, fourth.body).status, 503);
        // Remembered nonces go when their window ends.
        _captainClock->advance(601s);
        const Request later =
            Request::signedBy(kCrew1, kSecret1, LanCallOp::health, captainNow(), "{}", QByteArray(32, 'f'));
        // The later request reuses the "f" nonce refused for capacity, and it now passes.
        QCOMPARE(captain.handleNetwork(later.headers, LanCallOp::health, later.body).status, 200);
    }

    // Two crews act on the same boards through the captain over sockets: tables, handovers, relay
    // batches and health. Each answer shows which station the data came from.
    void crewsWorkTogetherThroughTheCaptain() {
        auto one = crew(kCrew1, kSecret1);
        auto two = crew(kCrew2, kSecret2);
        // The second entry has no table_id, yet the publish still reports ok. The version returned
        // is the captain's floor version.
        const Json published = call(
            *one, LanCallOp::publish,
            Json{{"entries", Json::array({Json{{"table_id", 7}, {"client_uuid", "o7"}}, Json{{"bad", 1}}})}});
        QCOMPARE(published["status"], "ok");
        QCOMPARE(published["captain"], false);
        QCOMPARE(published["version"].get<qint64>(), _captain->floorVersion());

        // "12" and 12 are one table; a station's own entry never blocks it.
        QCOMPARE(
            call(*two, LanCallOp::claim, Json{{"table_id", "7"}}).dump(),
            std::string(
                R"({"status":"ok","captain":false,"granted":false,"holder_device_id":"crew-1","holder_label":"Label crew-1"})"));
        // The holder's own claim on the same table is granted.
        QCOMPARE(call(*one, LanCallOp::claim, Json{{"table_id", 7}})["granted"], true);
        // A table id that is not a number is reported as missing.
        QCOMPARE(call(*two, LanCallOp::claim, Json{{"table_id", "x"}})["error"], "missing_table_id");
        // The page cannot speak for another station: the signed device id wins.
        QCOMPARE(call(*two, LanCallOp::claim, Json{{"table_id", 7}, {"device_id", "crew-1"}})["granted"],
                 false);

        // A handover passes once.
        QCOMPARE(call(*two, LanCallOp::handoverRequest,
                      Json{{"client_uuid", "o7"}, {"holder_device_id", "crew-1"}})["accepted"],
                 true);
        QCOMPARE(call(*one, LanCallOp::handoverList)["to_send"][0]["requester_device_id"], "crew-2");
        QCOMPARE(call(*one, LanCallOp::handoverOffer,
                      Json{{"client_uuid", "o7"}, {"record", {{"items", 2}}}})["accepted"],
                 true);
        QCOMPARE(call(*two, LanCallOp::handoverList)["to_take"][0]["record"], Json({{"items", 2}}));
        QCOMPARE(call(*two, LanCallOp::handoverAccept, Json{{"client_uuid", "o7"}})["accepted"], true);
        QCOMPARE(call(*two, LanCallOp::handoverAccept, Json{{"client_uuid", "o7"}})["accepted"], false);
        QCOMPARE(call(*one, LanCallOp::handoverStatus,
                      Json{{"client_uuids", {"o7"}}})["handovers"]["o7"]["status"],
                 "accepted");

        // Relay batches flow: crew puts, the captain's own page takes and reports, the crew collects.
        const Json put{
            {"batch_id", "b1"}, {"path", "/cafe/pos/offline-orders/sync"}, {"body", {{"orders", 1}}}};
        // Only the first station to put batch b1 has it accepted; the same id from crew-2 is
        // refused.
        QCOMPARE(call(*one, LanCallOp::outboxPut, put)["accepted"], true);
        QCOMPARE(call(*two, LanCallOp::outboxPut, put)["accepted"], false);
        // A query string makes the path fail the allowed-path check.
        QCOMPARE(call(*one, LanCallOp::outboxPut,
                      Json{{"batch_id", "b2"},
                           {"path", "/cafe/pos/offline-orders/sync?x"},
                           {"body", Json::object()}})["error"],
                 "path_not_allowed");
        // Without a body the batch lacks fields.
        QCOMPARE(call(*one, LanCallOp::outboxPut, Json{{"batch_id", "b2"}, {"path", "/x"}})["error"],
                 "missing_fields");
        QCOMPARE(call(*one, LanCallOp::health)["relay_waiting"], 1);
        // Taking and reporting batches are captain-only operations, refused to crews.
        QCOMPARE(call(*two, LanCallOp::outboxTake)["error"], "captain_only");
        QCOMPARE(call(*two, LanCallOp::outboxReport,
                      Json{{"batch_id", "b1"}, {"response", Json::object()}})["error"],
                 "captain_only");
        // The captain calls itself directly, with no socket, and sees the batch with its origin.
        const Json taken = call(*_captain, LanCallOp::outboxTake);
        QCOMPARE(taken["captain"], true);
        QCOMPARE(taken["batches"][0]["origin_device_id"], "crew-1");
        QCOMPARE(call(*_captain, LanCallOp::outboxReport,
                      Json{{"batch_id", "b1"}, {"response", {{"synced", true}}}})["reported"],
                 true);
        // Results go back only to the origin station. Crew-2 gets an empty object, while crew-1
        // gets b1's response even with a numeric id in the list.
        QCOMPARE(call(*two, LanCallOp::outboxResults, Json{{"batch_ids", {"b1"}}})["results"],
                 Json::object());
        QCOMPARE(call(*one, LanCallOp::outboxResults, Json{{"batch_ids", {"b1", 5}}})["results"]["b1"],
                 Json({{"synced", true}}));

        // Health carries the captain's id and label from its configuration.
        const Json health = call(*two, LanCallOp::health);
        QCOMPARE(health["captain_device_id"], "captain");
        QCOMPARE(health["captain_label"], "Kasir Utama");
    }

    // The crew's clock runs 600 s behind the captain's. The first call is refused with the signed
    // captain time, and the crew takes a 600'000 ms offset. The call then succeeds, all within one
    // health call. The warning about the captain time appears once, and a later call adds no
    // second one.
    void crewWithAWrongClockIsCorrectedOnce() {
        test::LogCapture log;
        auto crewClock = std::make_shared<test::ManualClock>(_captainClock->now().addSecs(-600));
        auto one = crew(kCrew1, kSecret1, crewClock);
        QCOMPARE(call(*one, LanCallOp::health)["status"], "ok");
        QCOMPARE(one->clockOffset(), std::chrono::milliseconds(600'000));
        QVERIFY(log.lines(DiagnosticLineLevel::info)
                    .contains("LAN: clock is 600 s off the captain, signing with the captain time"));
        QCOMPARE(log.lines(DiagnosticLineLevel::warning).filter("sent the captain time").size(), 1);
        // The offset stays for later calls.
        QCOMPARE(call(*one, LanCallOp::state)["status"], "ok");
        QCOMPARE(log.lines(DiagnosticLineLevel::warning).filter("sent the captain time").size(), 1);
    }

    void answersNotFromTheCaptainAreRefused_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("requests");
        // Taken from the real clock, one hour ahead, unlike the manual clocks. Accepting this time
        // unsigned would show up as a non-zero offset.
        const QByteArray farFuture = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 3'600'000);
        // A 401 with a time but no signature. The refusal still reaches the caller with its HTTP
        // status, but the time is ignored.
        QTest::newRow("unsigned captain time")
            << answerWith(401, "X-Lan-Now: " + farFuture + "\r\n", R"({"error":"refused"})")
            << QByteArray(R"({"status":"refused","http_status":401})")
            << "LAN health: the captain time is not signed by the captain, ignored" << 1;
        // 64 'a' characters in place of a real signature are treated like none at all.
        QTest::newRow("captain time with a made-up signature")
            << answerWith(401,
                          "X-Lan-Now: " + farFuture + "\r\nX-Lan-Signature: " + QByteArray(64, 'a') + "\r\n",
                          "{}")
            << QByteArray(R"({"status":"refused","http_status":401})")
            << "LAN health: the captain time is not signed by the captain, ignored" << 1;
        // A 200 without a response signature is reported as unreachable, not as the body it
        // carried.
        QTest::newRow("unsigned answer")
            << answerWith(200, "", R"({"granted":true})") << QByteArray(R"({"status":"unreachable"})")
            << "LAN health: the answer is not signed by the captain, ignored" << 1;
        QTest::newRow("other status") << answerWith(503, "", R"({"error":"refused"})")
                                      << QByteArray(R"({"status":"refused","http_status":503})")
                                      << "LAN health refused by captain: HTTP 503" << 1;
    }

    // An impostor on loopback gives a fixed answer to a crew sharing the captain's clock. The
    // crew's result, the single request, the untouched offset and the logged warning show how each
    // answer was judged. On failure, every warning is printed.
    void answersNotFromTheCaptainAreRefused() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, result);
        QFETCH(QString, logged);
        QFETCH(int, requests);
        test::LogCapture log;
        CannedServer impostor(answer);
        auto one = crew(kCrew1, kSecret1, _captainClock, impostor.server.serverPort());
        QCOMPARE(QByteArray::fromStdString(call(*one, LanCallOp::health).dump()), result);
        QCOMPARE(impostor.requests, requests);
        QCOMPARE(one->clockOffset(), std::chrono::milliseconds(0));
        QVERIFY2(log.lines(DiagnosticLineLevel::warning).contains(logged),
                 qPrintable(log.lines(DiagnosticLineLevel::warning).join('\n')));
    }

    // Three refusals seen from the crew's side. A wrong secret gives 401, logged by the captain
    // with the peer address. An empty port gives unreachable. A captain switched to a crew role no
    // longer serves, and its route answers 404.
    void captainRefusalsReachTheCrew() {
        test::LogCapture log;
        // A crew whose secret the captain does not know.
        auto stranger = crew(kCrew1, QStringLiteral("not the secret"));
        QCOMPARE(QByteArray::fromStdString(call(*stranger, LanCallOp::health).dump()),
                 QByteArray(R"({"status":"refused","http_status":401})"));
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .contains("LAN call refused: bad or missing signature from 127.0.0.1"));
        // Nobody listening.
        auto lost = crew(kCrew1, kSecret1, _captainClock, 1);
        QCOMPARE(QByteArray::fromStdString(call(*lost, LanCallOp::health).dump()),
                 QByteArray(R"({"status":"unreachable"})"));
        // Not serving: the route is not found.
        _captain->configure(crewConfig(kCaptainId, QStringLiteral("x")));
        auto one = crew(kCrew1, kSecret1);
        QCOMPARE(call(*one, LanCallOp::health)["http_status"], 404);
    }

    // A crew with no captain address, or with an address carrying a path, reports unreachable. No
    // server is involved for either.
    void crewWithoutCaptainAddressIsUnreachable() {
        LanSyncService service({_captainClock});
        service.configure(crewConfig(kCrew1, kSecret1, QString()));
        QCOMPARE(call(service, LanCallOp::health).dump(), std::string(R"({"status":"unreachable"})"));
        service.configure(crewConfig(kCrew1, kSecret1, "127.0.0.1:80/x"));
        QCOMPARE(call(service, LanCallOp::health).dump(), std::string(R"({"status":"unreachable"})"));
    }
};

// No GUI is needed, but the event loop still drives the sockets and the awaited calls.
QTEST_GUILESS_MAIN(TestLanSyncService)
#include "tst_lan_sync_service.moc"
