// The pairing handshake's calls against the simulated venue backend: what goes on the wire, what
// comes back, and the sentence staff see for each error answer.
#include "data/api/pairing_api.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/transport_errors.h"
#include "simulated_venue_backend.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimFault;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

namespace {

// Pairing key the simulated backend recognises: discover and init both succeed with it, and its
// lowercase form is the discover path that closingEndsACallInFlight waits for.
constexpr char kKey[] = "vr-demo-cafe";

// Builds the init request the tests send. The defaults give the key and Code A that the backend
// accepts, and initSendsTheRequestAndReadsCodeB checks these fields on the wire, so changing a
// default changes that expected body. Platform is not set here, yet it appears on the wire as
// "windows", so it is added later on the way to the wire.
PairInitRequestDto initRequest(const QString& key = QLatin1String(kKey),
                               const QString& codeA = QStringLiteral("482913")) {
    PairInitRequestDto request;
    request.pairingKey = key;
    request.codeA = codeA;
    request.deviceName = QStringLiteral("Kasir 1");
    request.deviceInfo.appVersion = QStringLiteral("0.1.11");
    request.deviceInfo.appBuild = QStringLiteral("12");
    return request;
}

// The message of the PairingException the call raised; the empty text when it raised none.
template <typename T>
QString pairingMessageOf(QCoro::Task<T>&& task) {
    // Only PairingException is caught. Any other exception escapes and fails the test, so rows
    // that expect a staff sentence also pin the error type.
    try {
        test::await(std::move(task));
    } catch (const PairingException& error) {
        return error.message();
    }
    // The call completed, so a QCOMPARE against an expected sentence fails on this empty text.
    return {};
}

} // namespace

class TestPairingApi : public QObject {
    Q_OBJECT

private:
    // Rebuilt in init() before every test function and data row, so faults, venue changes and the
    // request log never carry over between them.
    std::unique_ptr<SimulatedVenueBackend> _backend;

    // Each call makes a fresh client without credentials that trusts the backend's test CA in
    // addition to the usual roots.
    std::unique_ptr<ApiClient> unpaired(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        ApiClientOptions options;
        options.timeout = timeout;
        options.extraCaCertificates = {_backend->certificateAuthority().caCertificate()};
        return ApiClient::unpaired(_backend->baseUrl() + QStringLiteral("/"), options);
    }

    // Starts a pairing and returns the agent id it was given. The temporary client and PairingApi
    // live until the end of the full expression, which includes the await, so they outlast the
    // request.
    QString begin() { return test::await(PairingApi(*unpaired()).init(initRequest())).agentId; }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _backend = std::make_unique<SimulatedVenueBackend>();
        // start() reports failure as false, and QVERIFY then stops the test before any call is
        // made against a backend that is not running.
        QVERIFY(_backend->start());
    }

    // The key's casing is kept in the path. The GET carries Accept but no Content-Type,
    // Authorization or X-Agent-Id, since it has no body and the device has no credentials yet.
    void discoverNamesTheVenueWithOnlyTheAcceptHeader() {
        const DiscoverResponseDto venue =
            test::await(PairingApi(*unpaired()).discover(QStringLiteral("VR-Demo-Cafe")));
        QCOMPARE(venue.venueName, QStringLiteral("Demo Cafe"));
        QVERIFY(venue.acceptsPairing);
        QCOMPARE(venue.venueSlug, QStringLiteral("demo-cafe"));

        const auto requests = _backend->requestsTo("/api/agent/discover/VR-Demo-Cafe");
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].header("Accept"), QByteArray("application/json"));
        QVERIFY(!requests[0].header("Content-Type"));
        QVERIFY(!requests[0].header("Authorization"));
        QVERIFY(!requests[0].header("X-Agent-Id"));
    }

    // The slash and the space in the key are percent-encoded as %2F and %20, so the key stays one
    // path segment. The backend does not know this key, which gives the not-recognised sentence.
    void discoverSendsTheKeyAsOnePathComponent() {
        QCOMPARE(pairingMessageOf(PairingApi(*unpaired()).discover(QStringLiteral("vr-a/b c"))),
                 QStringLiteral(
                     "Pairing key not recognised. Ask your admin to check the Pairing Key in Filament."));
        QCOMPARE(_backend->requestsTo("/api/agent/discover/vr-a%2Fb%20c").size(), size_t(1));
    }

    void discoverOfAVenueNotAcceptingSaysSo() {
        // mergeVenue changes only the named members of the venue; here accepting is turned off.
        _backend->mergeVenue(SimJson{{"pairing", {{"accepting", false}}}});
        QVERIFY(!test::await(PairingApi(*unpaired()).discover(QLatin1String(kKey))).acceptsPairing);

        // A reply that leaves the flag out does not accept either.
        SimFault fault;
        // The * lets the fault answer the discover path for any key. Its body has no accepting
        // flag, an object as venue_id and a null logo, yet it still parses: the name is read, and
        // the missing flag reads as false.
        fault.path = "/api/agent/discover/*";
        fault.status = 200;
        fault.body = R"({"venue_name":"Warung","venue_id":{"odd":1},"venue_logo_url":null})";
        _backend->addFault(fault);
        const DiscoverResponseDto venue = test::await(PairingApi(*unpaired()).discover(QLatin1String(kKey)));
        QCOMPARE(venue.venueName, QStringLiteral("Warung"));
        QVERIFY(!venue.acceptsPairing);
        QVERIFY(!venue.venueSlug);
    }

    void initSendsTheRequestAndReadsCodeB() {
        const PairInitResponseDto answer = test::await(PairingApi(*unpaired()).init(initRequest()));
        QVERIFY(answer.agentId.startsWith(QLatin1String("agent-paired-")));
        QCOMPARE(answer.codeB.size(), 6);

        const auto requests = _backend->requestsTo("/api/agent/pair/init");
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].header("Accept"), QByteArray("application/json"));
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!requests[0].header("Authorization"));
        // Both sides are parsed and dumped again, so the layout and whitespace of the expected
        // text do not matter, while every member and value must match.
        const SimJson body = SimJson::parse(requests[0].body.toStdString());
        const SimJson expected = SimJson::parse(R"({"pairing_key":"vr-demo-cafe","code_a":"482913",
            "device_name":"Kasir 1","platform":"windows","device_info":{"app_version":"0.1.11","app_build":"12"}})");
        QCOMPARE(body.dump(), expected.dump());
    }

    void initRefusalsOfTheVenue() {
        // A key the backend does not know gives the session-not-found sentence, not the one for an
        // unrecognised key that discover gives.
        QCOMPARE(pairingMessageOf(PairingApi(*unpaired()).init(initRequest(QStringLiteral("vr-elsewhere")))),
                 QStringLiteral("Pairing session not found. Your admin needs to generate a new code."));
        // The venue's Code A is set to differ from the 482913 that initRequest sends, so init is
        // refused.
        _backend->mergeVenue(SimJson{{"pairing", {{"accepting", true}, {"code_a", "111111"}}}});
        QCOMPARE(pairingMessageOf(PairingApi(*unpaired()).init(initRequest())),
                 QStringLiteral(
                     "Code A is wrong or was refused. Ask your admin to generate a new code in Filament."));
        // A venue that no longer accepts pairing gives the same sentence as a wrong Code A.
        _backend->mergeVenue(SimJson{{"pairing", {{"accepting", false}}}});
        QCOMPARE(pairingMessageOf(PairingApi(*unpaired()).init(initRequest())),
                 QStringLiteral(
                     "Code A is wrong or was refused. Ask your admin to generate a new code in Filament."));
    }

    void statusFollowsTheAdmin() {
        const QString waiting = begin();
        PairStatusResponseDto status = test::await(PairingApi(*unpaired()).status(waiting));
        QCOMPARE(status.status, PairStatus::awaitingB);
        // No secret is handed out while the pairing waits for the admin.
        QVERIFY(!status.agentSecret);

        // After confirmation the answer carries the secret the backend holds, along with the venue
        // fields.
        QVERIFY(_backend->confirmPairing(waiting));
        status = test::await(PairingApi(*unpaired()).status(waiting));
        QCOMPARE(status.status, PairStatus::confirmed);
        QCOMPARE(status.agentSecret, _backend->agentSecret());
        // The simulator sends the venue id as a JSON number.
        QCOMPARE(status.venueId, QStringLiteral("7"));
        QCOMPARE(status.venueName, QStringLiteral("Demo Cafe"));
        QCOMPARE(status.venueSlug, QStringLiteral("demo-cafe"));

        // Each outcome ends its pairing, so each one starts a new pairing with begin().
        const QString refused = begin();
        QVERIFY(_backend->rejectPairing(refused));
        QCOMPARE(test::await(PairingApi(*unpaired()).status(refused)).status, PairStatus::rejected);
        const QString lapsed = begin();
        QVERIFY(_backend->expirePairing(lapsed));
        QCOMPARE(test::await(PairingApi(*unpaired()).status(lapsed)).status, PairStatus::expired);

        const auto requests = _backend->requestsTo("/api/agent/pair/status");
        // Status is a GET: the agent id travels in the query string and no body type is set. Only
        // the last request, the one for the expired pairing, is checked.
        QCOMPARE(requests.back().target, QByteArray("/api/agent/pair/status?agent_id=") + lapsed.toUtf8());
        QVERIFY(!requests.back().header("Content-Type"));
    }

    void oneClientAsksManyTimes() {
        const QString waiting = begin();
        const auto client = unpaired();
        // One client serves ten status calls in a row, so a client that has been used must still
        // carry later requests.
        for (int round = 0; round < 10; ++round) {
            QCOMPARE(test::await(PairingApi(*client).status(waiting)).status, PairStatus::awaitingB);
        }
    }

    // Each row feeds the status call a raw 200 body. An unknown status text and a missing status
    // both read as unknown. A text venue_id is kept as given. A confirmed status without a secret
    // leaves agentSecret empty.
    void statusWireTexts_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("venueId");
        QTest::newRow("pending a") << QByteArray(R"({"status":"pending_a"})") << int(PairStatus::pendingA)
                                   << "";
        QTest::newRow("unknown text")
            << QByteArray(R"({"status":"paused"})") << int(PairStatus::unknown) << "";
        QTest::newRow("missing") << QByteArray(R"({})") << int(PairStatus::unknown) << "";
        QTest::newRow("text venue id, no secret") << QByteArray(R"({"status":"confirmed","venue_id":"v-9"})")
                                                  << int(PairStatus::confirmed) << "v-9";
    }

    void statusWireTexts() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, venueId);
        SimFault fault;
        fault.path = "/api/agent/pair/status";
        fault.status = 200;
        fault.body = body;
        _backend->addFault(fault);
        const PairStatusResponseDto answer =
            test::await(PairingApi(*unpaired()).status(QStringLiteral("agent-x")));
        QCOMPARE(int(answer.status), status);
        // value_or maps a missing venue id to the empty text, which is what the rows without one
        // expect.
        QCOMPARE(answer.venueId.value_or(QString()), venueId);
        QVERIFY(!answer.agentSecret);
        QVERIFY(!answer.venueName);
    }

    // Every error answer of each call becomes the sentence staff see, with the server's own words
    // ("message", else "error") where the table uses them.
    void errorAnswersBecomeStaffMessages_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // In words, message is non-empty, so rows that use it show that message wins over error.
        // In errorOnly, message is empty, so error is used instead.
        const QByteArray words = R"({"message":"Venue locked","error":"ignored"})";
        const QByteArray errorOnly = R"({"message":"","error":"Rate limited upstream"})";

        // Some statuses have fixed sentences that drop the server's words: 403 and 429 here, 409,
        // 410 and 429 for init, and 404 and 410 for status.
        QTest::newRow("discover 403")
            << "discover" << 403 << words
            << "This venue has not enabled the Printer Agent yet. Ask your admin to "
               "turn it on in Filament settings.";
        QTest::newRow("discover 429")
            << "discover" << 429 << QByteArray() << "Too many attempts. Wait a moment, then try again.";
        // For 5xx answers, the server's words go between the fixed start and end, joined by a
        // dash. Without JSON, such as the HTML page in the next row, only the fixed sentence
        // remains.
        QTest::newRow("discover 503 with words")
            << "discover" << 503 << words
            << "The server had a problem checking the pairing key — Venue locked. Try again shortly.";
        QTest::newRow("discover 500 not json")
            << "discover" << 500 << QByteArray("<html>oops</html>")
            << "The server had a problem checking the pairing key. Try again shortly.";
        // A status the table does not list uses the server's words alone when there are any, else
        // a sentence that quotes the HTTP code.
        QTest::newRow("discover 418 error member")
            << "discover" << 418 << errorOnly << "Rate limited upstream";
        QTest::newRow("discover 418 bare")
            << "discover" << 418 << QByteArray()
            << "Could not check the pairing key (HTTP 418). Check your connection and the Server URL.";
        // A 201 is not taken as a discover answer even with a JSON body, and falls into the
        // sentence for unlisted statuses.
        QTest::newRow("discover 201")
            << "discover" << 201 << QByteArray(R"({"venue_name":"x"})")
            << "Could not check the pairing key (HTTP 201). Check your connection and "
               "the Server URL.";

        QTest::newRow("init 422 with words") << "init" << 422 << words << "Venue locked";
        // A JSON array has no message or error member, so the fixed 400 sentence is used.
        QTest::newRow("init 400 bare") << "init" << 400 << QByteArray("[]")
                                       << "The pairing data is not valid. Check the Pairing Key and Code A.";
        QTest::newRow("init 409")
            << "init" << 409 << words
            << "This device is already paired with this venue. Tap Re-pair in Settings to "
               "reset it, or use a new code from your admin.";
        QTest::newRow("init 410")
            << "init" << 410 << QByteArray()
            << "Code A has expired. Ask your admin to generate a new code in Filament — a "
               "code is usually valid for only a few minutes.";
        QTest::newRow("init 429") << "init" << 429 << words
                                  << "Too many pairing attempts. Wait one minute, then try again.";
        QTest::newRow("init 502")
            << "init" << 502 << errorOnly
            << "The server had a problem while pairing — Rate limited upstream. Try again "
               "shortly.";
        QTest::newRow("init 405 bare") << "init" << 405 << QByteArray()
                                       << "Pairing failed (HTTP 405). Check the Server URL and try again.";

        QTest::newRow("status 404")
            << "status" << 404 << words
            << "The pairing session expired before your admin could confirm it. Start "
               "pairing again from the beginning.";
        QTest::newRow("status 410")
            << "status" << 410 << QByteArray()
            << "The pairing session has expired. Start pairing again from the beginning.";
        QTest::newRow("status 500 with words")
            << "status" << 500 << words
            << "The server had a problem checking the pairing status — Venue locked.";
        QTest::newRow("status 500 bare")
            << "status" << 500 << QByteArray() << "The server had a problem checking the pairing status.";
        QTest::newRow("status 401 bare")
            << "status" << 401 << QByteArray() << "Could not check the pairing status (HTTP 401).";
        // Unlike init, status has no sentence of its own for 400, so the server's words stand
        // alone.
        QTest::newRow("status 400 with words") << "status" << 400 << words << "Venue locked";
    }

    void errorAnswersBecomeStaffMessages() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        SimFault fault;
        // The discover fault uses the wildcard path so that it matches the kKey request below;
        // init and status use exact paths.
        fault.path = call == u"discover" ? QByteArray("/api/agent/discover/*")
                     : call == u"init"   ? QByteArray("/api/agent/pair/init")
                                         : QByteArray("/api/agent/pair/status");
        fault.status = status;
        fault.body = body;
        _backend->addFault(fault);
        const auto client = unpaired();
        QString raised;
        if (call == u"discover") {
            raised = pairingMessageOf(PairingApi(*client).discover(QLatin1String(kKey)));
        } else if (call == u"init") {
            raised = pairingMessageOf(PairingApi(*client).init(initRequest()));
        } else {
            raised = pairingMessageOf(PairingApi(*client).status(QStringLiteral("agent-x")));
        }
        QCOMPARE(raised, message);
    }

    void unreadableAndLateAnswersPassThrough() {
        SimFault noCodeB;
        noCodeB.path = "/api/agent/pair/init";
        noCodeB.status = 200;
        noCodeB.body = R"({"agent_id":"agent-9"})";
        // times = 1 limits the fault to a single answer.
        noCodeB.times = 1;
        _backend->addFault(noCodeB);
        // An init answer without code_b must fail. The exception type is not pinned here; the test
        // checks only that friendlyErrorMessage turns it into the unreadable-data sentence.
        try {
            test::await(PairingApi(*unpaired()).init(initRequest()));
            QFAIL("an answer without code_b was accepted");
        } catch (const std::exception& error) {
            QCOMPARE(friendlyErrorMessage(error),
                     QStringLiteral("The server returned data this app could not read. Try again."));
        }

        SimFault late;
        late.path = "/api/agent/pair/status";
        // A 3000 ms delay against the client's 200 ms timeout means the client gives up first,
        // with TimeoutError.
        late.delayMs = 3000;
        late.times = 1;
        _backend->addFault(late);
        QVERIFY_THROWS_EXCEPTION(
            TimeoutError,
            test::await(PairingApi(*unpaired(std::chrono::milliseconds(200))).status(QStringLiteral("a"))));
    }

    void closingEndsACallInFlight() {
        SimFault late;
        late.path = "/api/agent/discover/*";
        late.delayMs = 3000;
        late.times = 1;
        _backend->addFault(late);
        const auto client = unpaired();
        // Creating the task sends the request. The wait below polls the request log for up to 5000
        // ms, so close() reaches a call that the backend really holds open behind its 3000 ms
        // delay.
        QCoro::Task<DiscoverResponseDto> call = PairingApi(*client).discover(QLatin1String(kKey));
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo("/api/agent/discover/vr-demo-cafe").size(), size_t(1),
                                  5000);
        // Closing the client ends the pending call with HttpClientError instead of waiting for the
        // late answer.
        client->close();
        QVERIFY_THROWS_EXCEPTION(HttpClientError, test::await(std::move(call)));
    }
};

QTEST_GUILESS_MAIN(TestPairingApi)
#include "tst_pairing_api.moc"
