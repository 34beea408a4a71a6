// The simulator's own behaviour that the agent's client tests do not reach: pairing, the control
// interface and its robustness against malformed requests.
#include "simulated_venue_backend.h"
#include "support/test_env.h"

#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <qcoro/qcoronetworkreply.h>

using namespace vostrel;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

namespace {

// What the tests read back from one exchange. status is 0 when the reply has no HTTP status at
// all, because an invalid attribute converts to 0.
struct Answer {
    int status = 0;
    SimJson json;
};

// Sends one request with any verb and waits for it to finish. The caller's TLS configuration goes
// on each request, so HTTPS to the simulator verifies against its own authority. The 5000 ms
// transfer timeout makes a stalled server fail the test instead of hanging it.
QCoro::Task<Answer> call(QNetworkAccessManager* nam, QSslConfiguration tls, QString url, QByteArray method,
                         QByteArray body) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setSslConfiguration(tls);
    request.setTransferTimeout(5000);
    // An empty body picks the overload without data, so GET and DELETE go out with no payload.
    QNetworkReply* reply = body.isEmpty() ? nam->sendCustomRequest(request, method)
                                          : nam->sendCustomRequest(request, method, body);
    co_await reply;
    // deleteLater only schedules deletion for the event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    // An empty body, as with the 204 answers, leaves json default-constructed instead of being
    // parsed.
    answer.json = bytes.isEmpty() ? SimJson() : SimJson::parse(bytes.toStdString(), nullptr, false);
    co_return answer;
}

} // namespace

// Every test gets a fresh backend: init starts one with default options and cleanup destroys it. A
// test that needs other options calls startBackend again.
class TestSimulatedVenueBackend : public QObject {
    Q_OBJECT

private:
    // Held through a pointer so startBackend can swap in a backend built with different options in
    // the middle of a test.
    std::unique_ptr<SimulatedVenueBackend> _backend;
    QNetworkAccessManager _nam;
    // Rebuilt by each startBackend from the default configuration plus that backend's authority,
    // so only the current backend's certificate is added.
    QSslConfiguration _tls;

    // api prefixes the agent-facing base URL and control prefixes the control URL; otherwise the
    // two helpers are the same.
    Answer api(const QString& path, const QByteArray& method = "GET", const QByteArray& body = {}) {
        return test::await(call(&_nam, _tls, _backend->baseUrl() + path, method, body));
    }
    Answer control(const QString& path, const QByteArray& method = "GET", const QByteArray& body = {}) {
        return test::await(call(&_nam, _tls, _backend->controlUrl() + path, method, body));
    }

    // The new backend is constructed before the assignment releases the old one, so for a moment
    // both exist. A failed start is recorded by QVERIFY, which returns only from this helper, so
    // the calling test carries on.
    void startBackend(SimulatedVenueBackend::Options options = {}) {
        _backend = std::make_unique<SimulatedVenueBackend>(options);
        QVERIFY(_backend->start());
        _tls = QSslConfiguration::defaultConfiguration();
        _tls.addCaCertificate(_backend->certificateAuthority().caCertificate());
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }
    void init() { startBackend(); }
    void cleanup() { _backend.reset(); }

    // The file at caFilePath must hold exactly one PEM certificate, equal to the in-memory
    // authority. The server certificate must name that authority's common name as its issuer.
    void caFileHoldsTheAuthority() {
        QFile file(_backend->caFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        QCOMPARE(certificates.size(), 1);
        QCOMPARE(certificates[0], _backend->certificateAuthority().caCertificate());
        QCOMPARE(_backend->certificateAuthority().serverCertificate().issuerInfo(QSslCertificate::CommonName),
                 certificates[0].subjectInfo(QSslCertificate::CommonName));
    }

    // Walks the whole pairing in order. Discovery works by key, and an unknown key gets 404. init
    // returns an agent id and a six-character code_b. The status reads awaiting_b with no secret
    // until the control interface confirms it. After that the status is confirmed and carries the
    // backend's agent secret.
    void pairingWaitsForTheAdmin() {
        const Answer discovered = api(QStringLiteral("/api/agent/discover/vr-demo-cafe"));
        QCOMPARE(discovered.status, 200);
        QCOMPARE(discovered.json["accepts_pairing"], true);
        QCOMPARE(discovered.json["venue_slug"], "demo-cafe");
        QCOMPARE(api(QStringLiteral("/api/agent/discover/vr-other")).status, 404);

        const Answer init = api(QStringLiteral("/api/agent/pair/init"), "POST",
                                R"({"pairing_key":"vr-demo-cafe","code_a":"123456","device_name":"Till 1",
                                    "platform":"windows","device_info":{}})");
        QCOMPARE(init.status, 200);
        const QString agentId = QString::fromStdString(init.json["agent_id"].get<std::string>());
        QCOMPARE(init.json["code_b"].get<std::string>().size(), size_t(6));

        // The agent id goes into the query exactly as init returned it, without escaping.
        const QString statusPath = QStringLiteral("/api/agent/pair/status?agent_id=") + agentId;
        Answer status = api(statusPath);
        QCOMPARE(status.json["status"], "awaiting_b");
        QVERIFY(!status.json.contains("agent_secret"));

        // The confirm body names only the agent id; building it with SimJson quotes the id
        // correctly.
        const QByteArray confirm =
            QByteArray::fromStdString(SimJson{{"agent_id", agentId.toStdString()}}.dump());
        const Answer confirmed = control(QStringLiteral("/control/pairings/confirm"), "POST", confirm);
        // 204 means no body, so confirmed.json stays default.
        QCOMPARE(confirmed.status, 204);
        status = api(statusPath);
        QCOMPARE(status.json["status"], "confirmed");
        QCOMPARE(status.json["agent_secret"], _backend->agentSecret().toStdString());
        QCOMPARE(status.json["venue_slug"], "demo-cafe");
        QCOMPARE(api(QStringLiteral("/api/agent/pair/status?agent_id=nobody")).status, 404);
    }

    // With autoConfirmPairing, the first status read already says confirmed, with no control call.
    // The key here is in upper case and only code_a is sent, yet init still hands out an agent id.
    void pairingConfirmsItselfWhenAsked() {
        SimulatedVenueBackend::Options options;
        options.autoConfirmPairing = true;
        // Replaces the default backend that init started.
        startBackend(options);
        const Answer init = api(QStringLiteral("/api/agent/pair/init"), "POST",
                                R"({"pairing_key":"VR-DEMO-CAFE","code_a":"1"})");
        const Answer status = api(QStringLiteral("/api/agent/pair/status?agent_id=") +
                                  QString::fromStdString(init.json["agent_id"].get<std::string>()));
        QCOMPARE(status.json["status"], "confirmed");
    }

    // A real backend never repeats a job id; tests that name their jobs ahead ask for fixed ones.
    void jobIdsAreNewUnlessFixed() {
        // The first id comes from the default backend and the second from a fresh one. The check
        // therefore shows that ids differ across backends and that the first parses as a UUID.
        const QString first = _backend->enqueueJob(SimJson::object());
        startBackend();
        const QString second = _backend->enqueueJob(SimJson::object());
        QVERIFY2(!QUuid::fromString(first).isNull() && first != second, qPrintable(first + u' ' + second));

        SimulatedVenueBackend::Options fixed;
        fixed.fixedJobIds = true;
        startBackend(fixed);
        // In fixed mode the counter advances on every enqueue, including one that brings its own
        // uuid. The three calls give job-1, mine, then job-3 rather than job-2.
        QCOMPARE(_backend->enqueueJob(SimJson::object()), QStringLiteral("job-1"));
        QCOMPARE(_backend->enqueueJob(SimJson{{"uuid", "mine"}}), QStringLiteral("mine"));
        QCOMPARE(_backend->enqueueJob(SimJson::object()), QStringLiteral("job-3"));
    }

    void controlScriptsTheVenueAndShowsWhatArrived() {
        // Patches the venue's service areas; the change is read back through venue() further down.
        const QByteArray venuePatch = R"({"service_areas":[{"id":8,"name":"Rooftop","type":"operational"}]})";
        QCOMPARE(control(QStringLiteral("/control/venue"), "PATCH", venuePatch).status, 200);
        const QByteArray heartbeatAnswer = R"({"log_requests":[{"uuid":"lr-9"}],"print_config_version":9})";
        // The scripted heartbeat answer is stored but never fetched here, which is why the
        // received heartbeats below stay empty.
        QCOMPARE(control(QStringLiteral("/control/heartbeat-answer"), "PUT", heartbeatAnswer).status, 204);
        // Unauthenticated agent calls are refused and still logged.
        QCOMPARE(api(QStringLiteral("/api/agent/service_areas")).status, 401);
        // Only the refused agent call is logged. The control calls before it are not, so the log
        // holds exactly one request, with its path and time.
        const Answer log = control(QStringLiteral("/control/requests"));
        QCOMPARE(log.json["requests"].size(), size_t(1));
        QCOMPARE(log.json["requests"][0]["path"], "/api/agent/service_areas");
        QVERIFY(log.json["requests"][0].contains("time"));
        // DELETE empties the log, and the next read finds zero requests.
        QCOMPARE(control(QStringLiteral("/control/requests"), "DELETE").status, 204);
        QCOMPARE(control(QStringLiteral("/control/requests")).json["requests"].size(), size_t(0));

        QCOMPARE(_backend->venue()["service_areas"][0]["name"], "Rooftop");
        const Answer received = control(QStringLiteral("/control/received"));
        QCOMPARE(received.json["heartbeats"].size(), size_t(0));
        QCOMPARE(received.json["log_uploads"].size(), size_t(0));
        // An unknown control path answers 404, and a body that is not JSON answers 400.
        QCOMPARE(control(QStringLiteral("/control/nothing")).status, 404);
        QCOMPARE(control(QStringLiteral("/control/jobs"), "POST", "{not json").status, 400);
    }

    // A fault with times 2 replaces the next two matching answers, each with its status and body,
    // and then the normal answer returns. A fault without method or times also takes effect.
    // DELETE on the faults then brings back the normal answer.
    void scriptedFaultsCountDown() {
        const QByteArray fault =
            R"({"method":"GET","path":"/api/agent/brand","status":418,"body":{"message":"teapot"},"times":2})";
        QCOMPARE(control(QStringLiteral("/control/faults"), "POST", fault).status, 204);
        // This call and the next each use up one of the two scripted answers.
        QCOMPARE(api(QStringLiteral("/api/agent/brand")).status, 418);
        QCOMPARE(api(QStringLiteral("/api/agent/brand")).json["message"], "teapot");
        QCOMPARE(api(QStringLiteral("/api/agent/brand")).status, 200);
        // Its status is not checked here; the next call shows the fault took effect.
        control(QStringLiteral("/control/faults"), "POST", R"({"path":"/api/agent/brand","status":500})");
        QCOMPARE(api(QStringLiteral("/api/agent/brand")).status, 500);
        QCOMPARE(control(QStringLiteral("/control/faults"), "DELETE").status, 204);
        QCOMPARE(api(QStringLiteral("/api/agent/brand")).status, 200);
    }

    // Each row is raw bytes sent as-is, paired with the start of the status line the server must
    // answer. A request line without method and path gets 400. A Content-Length that is too large
    // or negative gets 413. Chunked transfer gets 501.
    void malformedRequestsGetAnAnswerNotACrash_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("bad request line") << QByteArray("NONSENSE\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("huge body")
            << QByteArray("POST /control/jobs HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("negative length")
            << QByteArray("POST /control/jobs HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("chunked") << QByteArray(
                                        "POST /control/jobs HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << QByteArray("HTTP/1.1 501");
    }

    // Uses a plain TCP socket to the control port, because QNetworkAccessManager would not send
    // such bytes. Only the status line is compared. The follow-up /control/info call shows the
    // server still answers after the bad request.
    void malformedRequestsGetAnAnswerNotACrash() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(_backend->controlUrl()).port());
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 5000);
        socket.write(request);
        QByteArray answer;
        // QTRY re-evaluates this expression on each poll, so appending readAll collects partial
        // reads until the first CRLF, which ends the status line.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n"), 5000);
        QVERIFY2(answer.startsWith(statusLine), answer.constData());
        QCOMPARE(control(QStringLiteral("/control/info")).status, 200);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which provides the event loop the
// network calls need.
QTEST_GUILESS_MAIN(TestSimulatedVenueBackend)
#include "tst_simulated_venue_backend.moc"
