// A captain and two crews, each a process of its own in its own network namespace, joined to the
// captain by veth pairs and talking on the real port 9189: the boards across stations, a crew whose
// clock is ten minutes off, and requests that must be refused on the wire, across a captain restart
// too. Needs root and iproute2; skipped otherwise.
#include "support/test_env.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>

#include <nlohmann/json.hpp>

#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

// Milliseconds for each wait on a station's line or log.
constexpr int kWait = 15000;
// Three distinct secrets, so the final check can tell whether any of them shows up in a station's
// log.
const char* const kSecret1 = "crew-one-secret-5d1e";
const char* const kSecret2 = "crew-two-secret-a4c9";
const char* const kCaptainSecret = "captain-secret-0b77";

// Runs iproute2's ip with the arguments given; true only if it ends normally with exit code 0
// within 10 s.
bool ip(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// One station process, spoken to in JSON lines.
class Station {
public:
    // Runs the station binary inside the namespace through "ip netns exec". The config JSON is the
    // first argument and the clock offset in milliseconds the second. Stderr is collected into
    // _log as it arrives.
    Station(const QString& ns, const Json& config, qint64 clockOffsetMs = 0) {
        _process.setProgram(QStringLiteral("ip"));
        _process.setArguments({QStringLiteral("netns"), QStringLiteral("exec"), ns,
                               QStringLiteral(VOSTREL_LAN_STATION), QString::fromStdString(config.dump()),
                               QString::number(clockOffsetMs)});
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _log += _process.readAllStandardError(); });
        _process.start();
    }

    ~Station() { stop(); }

    // Kills a running station and waits up to 5 s; stopping again does nothing, so the destructor
    // can call it after an explicit stop.
    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // The next line the station writes; null when none comes in time.
    Json nextLine() {
        // Waits until a whole line is there or the process has ended. If the wait times out, or
        // the process ends with no line left, this returns null.
        if (!QTest::qWaitFor(
                [this] { return _process.canReadLine() || _process.state() == QProcess::NotRunning; },
                kWait) ||
            !_process.canReadLine()) {
            return Json();
        }
        // Parsing with exceptions off turns a malformed line into a discarded value instead of
        // throwing.
        return Json::parse(_process.readLine().toStdString(), nullptr, false);
    }

    Json send(const Json& command) {
        // One command per line, answered by the next line, so commands to a station run strictly
        // one after another.
        _process.write(QByteArray::fromStdString(command.dump()) + '\n');
        return nextLine();
    }

    Json call(const char* op, const Json& body = Json::object()) {
        return send(Json{{"call", op}, {"body", body}});
    }

    QByteArray log() {
        _log += _process.readAllStandardError();
        return _log;
    }

private:
    QProcess _process;
    QByteArray _log;
};

} // namespace

class TestLanStations : public QObject {
    Q_OBJECT

private:
    QString _prefix;
    QStringList _namespaces;

    // Namespace names carry the test's pid as a prefix, so runs in parallel do not share
    // namespaces.
    QString ns(const char* name) const { return _prefix + QLatin1String(name); }

    // A veth pair between the crew's namespace and the host's (the captain's unless named), the
    // host at .1 and the crew at .2 of 10.231.subnet.0/24.
    bool link(const char* crew, const char* subnet, const char* host = "cap") {
        // The pid is cut to five digits so that names like "v12345" plus subnet and side stay
        // within Linux's 15-character interface name limit.
        const QString a = QStringLiteral("v%1%2a").arg(getpid() % 100000).arg(QLatin1String(subnet));
        const QString b = QStringLiteral("v%1%2b").arg(getpid() % 100000).arg(QLatin1String(subnet));
        const QString net = QStringLiteral("10.231.%1.").arg(QLatin1String(subnet));
        // Steps run in order and stop at the first failure: create the pair, move each end into
        // its namespace, give addresses, then bring both ends up.
        return ip({"link", "add", a, "type", "veth", "peer", "name", b}) &&
               ip({"link", "set", a, "netns", ns(host)}) && ip({"link", "set", b, "netns", ns(crew)}) &&
               ip({"-n", ns(host), "addr", "add", net + "1/24", "dev", a}) &&
               ip({"-n", ns(crew), "addr", "add", net + "2/24", "dev", b}) &&
               ip({"-n", ns(host), "link", "set", a, "up"}) && ip({"-n", ns(crew), "link", "set", b, "up"});
    }

    static Json captainConfig() {
        // The captain keeps each crew's secret under that crew's device id, so it can check what
        // each crew signs.
        return Json{{"role", "captain"},
                    {"token", kCaptainSecret},
                    {"device_id", "captain"},
                    {"device_label", "Kasir Utama"},
                    {"crew_tokens", {{"crew-1", kSecret1}, {"crew-2", kSecret2}}}};
    }

    static Json crewConfig(const char* id, const char* secret, const char* captain) {
        return Json{{"role", "crew"}, {"token", secret}, {"device_id", id}, {"captain_address", captain}};
    }

private Q_SLOTS:
    void initTestCase() {
        vostrel::test::initTestEnvironment();
        // Skips the whole case when not run as root or when ip is missing.
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
            QSKIP("needs root and iproute2 for network namespaces");
        }
        _prefix = QStringLiteral("vlan%1").arg(getpid());
        // Four namespaces: the captain, two crews and "imp", each with loopback up.
        for (const char* name : {"cap", "c1", "c2", "imp"}) {
            QVERIFY(ip({"netns", "add", ns(name)}));
            _namespaces.append(ns(name));
            QVERIFY(ip({"-n", ns(name), "link", "set", "lo", "up"}));
        }
        QVERIFY(link("c1", "1"));
        QVERIFY(link("c2", "2"));
        QVERIFY(link("c1", "3", "imp"));
    }

    void cleanupTestCase() {
        for (const QString& name : std::as_const(_namespaces)) {
            ip({"netns", "del", name});
        }
    }

    void stationsWorkTogetherAndRefuseWhatIsNotSigned() {
        auto captain = std::make_unique<Station>(ns("cap"), captainConfig());
        // Each station writes {"ready":true} once it can take commands.
        QCOMPARE(captain->nextLine(), Json({{"ready", true}}));
        Station one(ns("c1"), crewConfig("crew-1", kSecret1, "10.231.1.1"));
        QCOMPARE(one.nextLine(), Json({{"ready", true}}));
        // This crew's clock is ten minutes behind the captain's.
        Station two(ns("c2"), crewConfig("crew-2", kSecret2, "10.231.2.1"), -600'000);
        QCOMPARE(two.nextLine(), Json({{"ready", true}}));

        QCOMPARE(one.call("publish", {{"entries", {{{"table_id", 7}, {"client_uuid", "o7"}}}}})["status"],
                 "ok");
        // Despite its clock being off, crew two's claim reaches the captain and is refused because
        // of crew one's published entry; the logs show that crew two learned the offset and signed
        // with the captain's time.
        const Json refused = two.call("claim", {{"table_id", 7}});
        QCOMPARE(refused["status"], "ok");
        QCOMPARE(refused["granted"], false);
        QCOMPARE(refused["holder_device_id"], "crew-1");
        QTRY_VERIFY_WITH_TIMEOUT(
            two.log().contains("LAN: clock is 600 s off the captain, signing with the captain time"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            captain->log().contains("LAN claim: the time of crew-2 is -600 s off, sent the captain time"),
            kWait);

        // The handover runs across the network as on the board: request by crew two, offer by
        // holder crew one, then one accept only.
        QCOMPARE(
            two.call("handover_request", {{"client_uuid", "o7"}, {"holder_device_id", "crew-1"}})["accepted"],
            true);
        QCOMPARE(one.call("handover_offer", {{"client_uuid", "o7"}, {"record", {{"items", 3}}}})["accepted"],
                 true);
        QCOMPARE(two.call("handover_list")["to_take"][0]["record"], Json({{"items", 3}}));
        QCOMPARE(two.call("handover_accept", {{"client_uuid", "o7"}})["accepted"], true);
        QCOMPARE(two.call("handover_accept", {{"client_uuid", "o7"}})["accepted"], false);

        const Json put{
            {"batch_id", "b1"}, {"path", "/cafe/pos/offline-orders/sync"}, {"body", {{"orders", 2}}}};
        // A batch put by crew one is taken and answered by the captain, and crew one reads the
        // result.
        QCOMPARE(one.call("outbox_put", put)["accepted"], true);
        QCOMPARE(captain->call("outbox_take")["batches"][0]["origin_device_id"], "crew-1");
        QCOMPARE(
            captain->call("outbox_report", {{"batch_id", "b1"}, {"response", {{"ok", true}}}})["reported"],
            true);
        QCOMPARE(one.call("outbox_results", {{"batch_ids", {"b1"}}})["results"]["b1"], Json({{"ok", true}}));

        // Requests made by hand on crew one's wire.
        const Json signedRequest{{"raw", "claim"},
                                 {"host", "10.231.1.1"},
                                 {"device", "crew-1"},
                                 {"secret", kSecret1},
                                 {"nonce", "00112233445566778899aabbccddeeff"},
                                 {"body", R"({"table_id":7})"}};
        // A "raw" command sends the hand-built request; the answer carries the HTTP status and the
        // time that was signed.
        const Json first = one.send(signedRequest);
        QCOMPARE(first["status"], 200);
        // The same time and nonce again is refused as a replay.
        Json replay = signedRequest;
        replay["time"] = first["time"];
        QCOMPARE(one.send(replay)["status"], 401);
        // This variant and the ones after it use a fresh nonce, so their 401 is not just the
        // replay check.
        Json tampered = signedRequest;
        tampered["nonce"] = "10112233445566778899aabbccddeeff";
        tampered["spoil"] = "body";
        QCOMPARE(one.send(tampered)["status"], 401);
        Json forged = signedRequest;
        forged["nonce"] = "20112233445566778899aabbccddeeff";
        forged["spoil"] = "signature";
        QCOMPARE(one.send(forged)["status"], 401);
        // Signed ten minutes behind, the request is refused, and the answer reports "now" as true.
        Json late = signedRequest;
        late["nonce"] = "30112233445566778899aabbccddeeff";
        late["time_offset_ms"] = -600'000;
        const Json lateAnswer = one.send(late);
        QCOMPARE(lateAnswer["status"], 401);
        QCOMPARE(lateAnswer["now"], true);
        QTRY_VERIFY_WITH_TIMEOUT(
            captain->log().contains("LAN call refused: bad or missing signature from 10.231.1.2"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(captain->log().contains("LAN claim: replayed request from crew-1"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(captain->log().contains("LAN claim: wrong signature from crew-1"), kWait);

        // The captain restarts: the captured request is still refused.
        captain->stop();
        // The first captain's log is saved before its Station is destroyed, so it is still checked
        // for secrets at the end.
        const QByteArray firstLog = captain->log();
        captain.reset();
        captain = std::make_unique<Station>(ns("cap"), captainConfig());
        QCOMPARE(captain->nextLine(), Json({{"ready", true}}));
        // The request captured before the restart is still refused, because it was signed before
        // this captain started.
        QCOMPARE(one.send(replay)["status"], 401);
        QTRY_VERIFY_WITH_TIMEOUT(
            captain->log().contains("LAN claim: crew-1 signed before this captain started"), kWait);
        // A real crew moves on after the captain's signed time.
        QCOMPARE(one.call("state")["status"], "ok");

        // A host that is not the captain cannot move a crew's clock with an unsigned time.
        const QByteArray unsignedNow = "HTTP/1.1 401 Unauthorized\r\nX-Lan-Now: " +
                                       QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 3'600'000) +
                                       "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        Station impostor(ns("imp"), Json{{"impostor", unsignedNow.toStdString()}});
        QCOMPARE(impostor.nextLine(), Json({{"ready", true}}));
        // A second crew-1 in c1, this one pointed at the "imp" end of subnet 3.
        Station fooled(ns("c1"), crewConfig("crew-1", kSecret1, "10.231.3.1"));
        QCOMPARE(fooled.nextLine(), Json({{"ready", true}}));
        QCOMPARE(fooled.call("state"), Json({{"status", "refused"}, {"http_status", 401}}));
        QTRY_VERIFY_WITH_TIMEOUT(
            fooled.log().contains("LAN state: the captain time is not signed by the captain, ignored"),
            kWait);
        // No line about a clock offset means the unsigned time was not taken up.
        QVERIFY(!fooled.log().contains("LAN: clock is"));

        for (Station* station : {captain.get(), &one, &two, &fooled}) {
            // Whatever a station still had to say is read once it has ended.
            station->stop();
            // The first captain's log is added to each station's log, so all logs, before and
            // after the restart, are checked against all three secrets.
            const QByteArray log = station->log() + firstLog;
            for (const char* secret : {kSecret1, kSecret2, kCaptainSecret}) {
                QVERIFY(!log.contains(secret));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestLanStations)
#include "tst_lan_stations.moc"
