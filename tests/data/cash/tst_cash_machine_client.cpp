/*
 * Exercises CashMachineClient against fake recycler machines over TLS: the XML request bodies,
 * sequence numbers, error texts, certificate pinning and the reading of unusual answers. Most
 * tests use SimulatedCashRecycler, which logs requests and can be told to fail its next action,
 * change its stock or demand verification. CannedMachine returns one fixed body for any request.
 * refusalOf folds a call's outcome into a tagged text so rows can compare failures. Each test
 * opens a session first and passes its id to later calls.
 */
#include "cash/simulated_cash_recycler.h"
#include "data/cash/cash_machine_client.h"
#include "data/cash/cash_machine_envelope.h"
#include "data/cash/cash_machine_https.h"
#include "shared/agent_exceptions.h"
#include "sim_http_server.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "test_certificate_authority.h"

#include <QtNetwork/QSslConfiguration>
#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimCashFault;
using fakes::SimulatedCashRecycler;

namespace {

CashMachineConfig configFor(quint16 port, const QString& fingerprint, const QString& password = "secret") {
    return CashMachineConfig({.host = QStringLiteral("127.0.0.1"),
                              .port = port,
                              .username = QStringLiteral("vostrel"),
                              .password = password,
                              .deviceName = QStringLiteral("Till 1"),
                              .certificateSha256 = fingerprint});
}

// Pins the fingerprint the machine itself reports, so the client trusts exactly that simulator.
CashMachineClient clientFor(const SimulatedCashRecycler& machine, CashMachineClient::Options options = {}) {
    return CashMachineClient(configFor(machine.port(), machine.fingerprint()), options);
}

// A machine that answers every request with one canned document, over TLS with its own certificate.
class CannedMachine {
public:
    // The handler captures this and reads _answer on each request, so assigning it in the
    // constructor body, after the server is built, is enough.
    explicit CannedMachine(QByteArray answer)
        : _server(
              [this](const fakes::SimHttpRequest&) {
                  fakes::SimHttpAction action;
                  action.response.contentType = "text/xml";
                  action.response.body = _answer;
                  return action;
              },
              tls()) {
        _answer = std::move(answer);
        QVERIFY(_server.listen());
    }
    CashMachineClient client() const {
        // The pin is the SHA-256 digest of this machine's own certificate, written as hex.
        return CashMachineClient(configFor(
            _server.port(),
            QString::fromLatin1(_authority.serverCertificate().digest(QCryptographicHash::Sha256).toHex())));
    }

private:
    QSslConfiguration tls() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(_authority.serverCertificate());
        config.setPrivateKey(_authority.serverKey());
        return config;
    }
    // Must stay declared before _server, whose construction calls tls() and reads the certificate
    // and key from here; members are built in declaration order.
    fakes::TestCertificateAuthority _authority;
    QByteArray _answer;
    fakes::SimHttpServer _server;
};

// Maps a stored exception to a tagged message: null means success and gives "ok", a connection
// failure gets "no answer: ", and other cash machine errors get "refused: ". Catch clauses are
// tried in order, so the connection clause sees an error first. Any other exception is rethrown
// out of here.
QString refusalOf(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const CashMachineConnectionException& e) {
        return QStringLiteral("no answer: ") + e.message();
    } catch (const CashMachineException& e) {
        return QStringLiteral("refused: ") + e.message();
    }
    return QStringLiteral("ok");
}

} // namespace

class TestCashMachineClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // The exact request document, the counter across requests, and a password that needs escaping
    // reaching the machine whole while no log line holds it.
    void sendsTheEnvelopeOnceWithItsOwnCounter() {
        SimulatedCashRecycler machine;
        // The password holds <, & and ", which must be escaped in the XML yet reach the machine as
        // typed.
        machine.setCredentials(QStringLiteral("vostrel"), QStringLiteral("p<w&d\"1"));
        QVERIFY(machine.listen());
        CashMachineClient client(
            configFor(machine.port(), machine.fingerprint(), QStringLiteral("p<w&d\"1")));
        // Collects every diagnostic line written from here on, for the password check at the end.
        test::LogCapture logs;

        const QString session = test::await(client.open());
        QCOMPARE(session, QStringLiteral("S-1"));
        QCOMPARE(machine.lastPassword(), QStringLiteral("p<w&d\"1"));
        // One note of 5000000 minor units is waiting in the machine when the change starts.
        machine.insertOnStart({{5000000, 1, 1}});
        const ChangeResult result = test::await(client.change(session, 25000));

        QCOMPARE(machine.requests().size(), 2);
        QVERIFY(machine.requests().at(0).body.contains(
            "<bru:OpenRequest><bru:SeqNo>1</bru:SeqNo><bru:User>vostrel</bru:User>"
            "<bru:UserPwd>p&lt;w&amp;d&quot;1</bru:UserPwd><bru:DeviceName>Till "
            "1</bru:DeviceName></bru:OpenRequest>"));
        // The change of 25000 goes out as Amount 2500000, a factor of 100. SeqNo counts on within
        // one client, from the open's 1 to 2.
        QCOMPARE(machine.requests().at(1).body,
                 QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "xmlns:bru=\"http://www.glory.co.jp/bruebox.xsd\"><soapenv:Header/><soapenv:Body>"
                            "<bru:ChangeRequest><bru:SeqNo>2</bru:SeqNo><bru:SessionID>S-1</bru:SessionID>"
                            "<bru:Amount>2500000</bru:Amount><Option bru:type=\"1\"/></bru:ChangeRequest>"
                            "</soapenv:Body></soapenv:Envelope>"));
        // The machine took the 5000000 and paid back 2500000.
        QCOMPARE(result.cashInMinorUnits(), 5000000);
        QCOMPARE(result.cashOutMinorUnits(), 2500000);
        QCOMPARE(result.roundedAmount, std::optional<qint64>(2500000));

        // The mask replaces the escaped password text with [redacted].
        const QString masked = maskCashMachinePassword(QString::fromUtf8(machine.requests().at(0).body));
        QVERIFY(masked.contains(QStringLiteral("<bru:UserPwd>[redacted]</bru:UserPwd>")));
        // No log line at any level may hold the raw or the escaped start of the password, while
        // the action name is still logged.
        for (auto level :
             {DiagnosticLineLevel::info, DiagnosticLineLevel::warning, DiagnosticLineLevel::error}) {
            for (const QString& line : logs.lines(level)) {
                QVERIFY2(!line.contains(QStringLiteral("p<w")) && !line.contains(QStringLiteral("p&lt;w")),
                         qPrintable(line));
            }
        }
        QVERIFY(logs.lines(DiagnosticLineLevel::info)
                    .join('\n')
                    .contains(QStringLiteral("Cash machine -> ChangeOperation")));
    }

    void faults_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        const QString unreachable = QStringLiteral(
            "no answer: Could not reach the cash machine at 127.0.0.1:%1. Check the IP, the port, "
            "and that this tablet and the machine are on the same network.");
        // Codes and kinds pass straight through. A refusal quotes the result code, an answer
        // without one says unknown, HTTP 500 names the status, and cut, late or reset answers all
        // read as the machine being unreachable at its port.
        QTest::newRow("refused -1") << "GetStatus" << int(SimCashFault::Kind::refuse) << -1
                                    << "refused: The cash machine refused GetStatus (result code -1).";
        QTest::newRow("stale session") << "GetStatus" << int(SimCashFault::Kind::refuse) << 21
                                       << "refused: The cash machine refused GetStatus (result code 21).";
        QTest::newRow("no result") << "GetStatus" << int(SimCashFault::Kind::noResult) << 0
                                   << "refused: The cash machine refused GetStatus (result code unknown).";
        QTest::newRow("HTTP 500") << "GetStatus" << int(SimCashFault::Kind::http500) << 0
                                  << "refused: GetStatus failed (HTTP 500).";
        QTest::newRow("cut answer") << "GetStatus" << int(SimCashFault::Kind::cut) << 0 << unreachable;
        QTest::newRow("late answer") << "GetStatus" << int(SimCashFault::Kind::late) << 0 << unreachable;
        QTest::newRow("reset") << "GetStatus" << int(SimCashFault::Kind::resetAfterTaking) << 0
                               << unreachable;
    }

    // Every fault is sent once: the machine logs exactly one request, whatever became of its answer.
    void faults() {
        QFETCH(QString, action);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, expected);
        SimulatedCashRecycler machine;
        QVERIFY(machine.listen());
        // The 300 ms normal timeout is what turns the late answer into no answer while the test
        // runs.
        CashMachineClient client = clientFor(machine, {.normalTimeout = 300ms});
        const QString session = test::await(client.open());
        // The fault hits only the next GetStatus, after open has already succeeded.
        machine.failNext(action, {SimCashFault::Kind(kind), code, 3000});

        // arg puts the machine's port into the %1 of the unreachable text; the other rows have no
        // %1.
        QCOMPARE(refusalOf(test::errorOf(client.getStatus(session, true))), expected.arg(machine.port()));
        QCOMPARE(machine.countOf(action), 1);
    }

    // A money call whose connection resets after the machine took it is never sent again.
    void aChangeIsSentAtMostOnce() {
        SimulatedCashRecycler machine;
        QVERIFY(machine.listen());
        CashMachineClient client = clientFor(machine);
        const QString session = test::await(client.open());
        // The connection resets after the machine has taken the change, so the caller gets no
        // answer about money that may have moved.
        machine.failNext(QStringLiteral("ChangeOperation"), {SimCashFault::Kind::resetAfterTaking});
        machine.insertOnStart({{5000000, 1, 1}});

        // The call fails as no answer, and the machine counted a single ChangeOperation, so no
        // retry went out.
        QVERIFY(refusalOf(test::errorOf(client.change(session, 50000))).startsWith("no answer: "));
        QCOMPARE(machine.countOf(QStringLiteral("ChangeOperation")), 1);
        // lastResponse returns the machine's answer to the change that the caller never received.
        const std::optional<QString> last = test::await(client.lastResponse(session));
        QVERIFY(last && last->contains(QStringLiteral("ChangeResponse")));
    }

    void aRefusedChangeKeepsWhatMoved() {
        SimulatedCashRecycler machine;
        QVERIFY(machine.listen());
        CashMachineClient client = clientFor(machine);
        const QString session = test::await(client.open());
        // The 2000000 inserted falls short of the 50000 asked, which is 5000000 on the wire, so
        // the machine stays in its paying state.
        machine.insertOnStart({{2000000, 1, 1}});
        auto changing = client.change(session, 50000);
        // Both waits poll for up to 5000 ms, until the machine is paying and has logged the
        // change.
        QTRY_VERIFY_WITH_TIMEOUT(machine.isPaying(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.countOf("ChangeOperation"), 1, 5000);
        // A second client on the same session sends the cancel, because the first is still
        // awaiting its change.
        CashMachineClient other = clientFor(machine);
        test::await(other.changeCancel(session));
        try {
            test::await(std::move(changing));
            QFAIL("the cancelled change succeeded");
        } catch (const CashMachineChangeRefusedException& refused) {
            // The refusal carries result code 1 and the amounts: 2000000 went in, and the same
            // 2000000 came back out.
            QCOMPARE(refused.resultCode(), std::optional<int>(1));
            QCOMPARE(refused.cashInMinorUnits(), std::optional<qint64>(2000000));
            QCOMPARE(refused.cashOutMinorUnits(), std::optional<qint64>(2000000));
        }
    }

    // Only the confirmed certificate is trusted: an impostor at the machine's address gets nothing.
    void trustsOnlyTheConfirmedCertificate() {
        // genuine never listens; only its fingerprint is used, as a pin that the impostor cannot
        // match.
        SimulatedCashRecycler genuine;
        SimulatedCashRecycler impostor;
        impostor.playImpostor();
        QVERIFY(impostor.listen());
        CashMachineClient client(configFor(impostor.port(), genuine.fingerprint()));
        QVERIFY(refusalOf(test::errorOf(client.open())).contains(QStringLiteral("certificate other than")));
        // No request was logged, so the refusal came before any XML was sent.
        QVERIFY(impostor.requests().isEmpty());

        // Until staff confirm a certificate, none is trusted.
        CashMachineClient unconfirmed(configFor(impostor.port(), QString()));
        // An empty fingerprint trusts no certificate and fails the same way, again before any
        // request.
        QVERIFY(
            refusalOf(test::errorOf(unconfirmed.open())).contains(QStringLiteral("nobody has confirmed")));
        QVERIFY(impostor.requests().isEmpty());

        // Reading the presented fingerprint, with a 5 s limit, sends no request either. It returns
        // a fingerprint that differs from the genuine one.
        const std::optional<QString> presented = test::await(
            readPresentedCashMachineFingerprint(QStringLiteral("127.0.0.1"), impostor.port(), 5s));
        QVERIFY(presented);
        QVERIFY(*presented != genuine.fingerprint());
        QVERIFY(impostor.requests().isEmpty());
    }

    // Prefixes other than bru, or none, read the same.
    void readsAnyPrefix_data() {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("none") << QString();
        QTest::newRow("foreign") << QStringLiteral("ns2");
    }

    void readsAnyPrefix() {
        QFETCH(QString, prefix);
        SimulatedCashRecycler machine;
        // The simulator answers with the given prefix, or with none, and the results below are the
        // same as with bru.
        machine.setAnswerPrefix(prefix);
        QVERIFY(machine.listen());
        CashMachineClient client = clientFor(machine);
        const QString session = test::await(client.open());
        const CashMachineStatus status = test::await(client.getStatus(session, true));
        QCOMPARE(status.code, std::optional<int>(1));
        QCOMPARE(status.devices.size(), 2);
        QCOMPARE(status.devices.at(1).deviceId, std::optional<int>(2));
        QVERIFY(status.cashIn && status.cashIn->isEmpty());
        const QList<CashMachineDenomination> dispensable =
            test::await(client.dispensableDenominations(session));
        // No stock is set, so these eight lines, the first of 10000000 in 10 pieces, are the
        // simulator's own.
        QCOMPARE(dispensable.size(), 8);
        QCOMPARE(dispensable.first().faceValue, 10000000);
        QCOMPARE(dispensable.first().pieces, 10);
    }

    void readsOddAnswers() {
        CannedMachine statusMachine(
            "<x:StatusResponse x:result=\"0\" xmlns:x=\"urn:x\"><x:Status><x:Code> 3 </x:Code></x:Status>"
            "<Cash type=\"6\"><Denomination fv=\"100000\"><Piece>2</Piece></Denomination></Cash>"
            "</x:StatusResponse>");
        const CashMachineStatus status =
            test::await(statusMachine.client().getStatus(QStringLiteral("S"), true));
        // The status code is padded with spaces and still reads as 3. The Cash block in this
        // answer leaves cashIn present but empty.
        QCOMPARE(status.code, std::optional<int>(3));
        QVERIFY(status.cashIn && status.cashIn->isEmpty());

        CannedMachine inventoryMachine(
            "<InventoryResponse result=\"0\"><Cash type=\"3\"><Denomination cc=\"IDR\"/>"
            "<Denomination cc=\"IDR\" fv=\"50000\" devid=\"2\"><Piece>4</Piece></Denomination></Cash>"
            "<CashUnits devid=\"1\"><CashUnit unitno=\"4097\" st=\"21\" max=\"100\"/>"
            "<CashUnit unitno=\"4098\" st=\"2\" max=\"100\"><Denomination fv=\"100000\"><Piece>3</Piece>"
            "</Denomination></CashUnit><CashUnit unitno=\"4099\" st=\"99\"/></CashUnits>"
            "<InvalidCassette> none </InvalidCassette></InventoryResponse>");
        const CashMachineInventory inventory =
            test::await(inventoryMachine.client().inventory(QStringLiteral("S")));
        // A Denomination without fv or Piece reads as 0 and 0 instead of being dropped, so holding
        // has two lines.
        QCOMPARE(inventory.holding.size(), 2);
        QCOMPARE(inventory.holding.at(0).faceValue, 0);
        QCOMPARE(inventory.holding.at(0).pieces, 0);
        QCOMPARE(inventory.holding.at(1).deviceId, std::optional<int>(2));
        QVERIFY(inventory.dispensable.isEmpty());
        // All three CashUnit elements are kept. Unit 4098 takes device id 1 from its CashUnits
        // parent and is worth 100000 x 3 = 300000.
        QCOMPARE(inventory.units.size(), 3);
        QCOMPARE(inventory.units.at(1).deviceId, std::optional<int>(1));
        QCOMPARE(inventory.units.at(1).valueMinorUnits(), 300000);
        // Only one of the three units counts as worth showing.
        QCOMPARE(inventory.unitsWorthShowing().size(), 1);
        // The InvalidCassette text keeps its blanks, unlike the status code.
        QCOMPARE(inventory.invalidCassette, QStringLiteral(" none "));
    }

    // The cash office: a unit that must be verified first, the verification collect, an ordinary
    // collect read back over the machine's blocks, and a jam that reports what it took.
    void collectsCash() {
        SimulatedCashRecycler machine;
        machine.setStock({{5000000, 4, 1}, {100000, 10, 2}});
        // The machine is set to demand verification, so a plain collect must fail until a
        // verifying collect has run.
        machine.requireVerification(1);
        QVERIFY(machine.listen());
        CashMachineClient client = clientFor(machine);
        const QString session = test::await(client.open());

        const CashMachineStatus status = test::await(client.getStatus(session, false, true));
        // The status, asked for with verification details, reports that one is required, notes
        // only at its narrowest scope, for serial number SN-1.
        QVERIFY(status.verification && status.verification->isAnyRequired());
        QCOMPARE(status.verification->narrowestScope(), std::optional(CashMachineVerifyScope::notesOnly));
        QCOMPARE(status.verification->all().first().serialNumber,
                 std::optional<QString>(QStringLiteral("SN-1")));
        const QList<CashMachineDenomination> lines{{QStringLiteral("IDR"), 5000000, 0, 1, std::nullopt, 2}};
        // A plain collect while verification is pending is refused, and the refusal quotes the
        // machine's result code.
        QCOMPARE(refusalOf(test::errorOf(client.collect(session, lines))),
                 QStringLiteral("refused: The cash machine refused CollectOperation (result code 31)."));

        // The verifying collect takes both stock lines and sends the scope as a
        // RequireVerification option.
        const CollectResult verified =
            test::await(client.verifyCollect(session, CashMachineVerifyScope::notesOnly));
        QVERIFY(verified.verification);
        QCOMPARE(verified.collected.size(), 2);
        QVERIFY(machine.requests().last().body.contains("<RequireVerification bru:type=\"2\"/>"));

        // Stock is set again, because the verifying collect took both lines.
        machine.setStock({{5000000, 4, 1}, {100000, 10, 2}});
        const CollectResult collected =
            test::await(client.collect(session, {{QStringLiteral("IDR"), 5000000, 0, 1, std::nullopt, 2},
                                                 {QStringLiteral("IDR"), 100000, 0, 2, std::nullopt, 5}}));
        // 2 x 5000000 + 5 x 100000 = 10500000 machine units collected.
        QCOMPARE(totalMachineUnits(collected.collected), 10500000);
        QVERIFY(machine.requests().last().body.contains(
            "<Cash bru:type=\"5\"><Denomination bru:cc=\"IDR\" bru:fv=\"5000000\" bru:rev=\"0\" "
            "bru:devid=\"1\">"
            "<bru:Piece>2</bru:Piece><bru:Status>0</bru:Status></Denomination>"));

        // The jam set here makes the next collect fail, and the refusal quotes the machine's code.
        machine.jamNextCollect({{5000000, 1, 1}});
        QCOMPARE(refusalOf(test::errorOf(client.collect(session, lines))),
                 QStringLiteral("refused: The cash machine refused CollectOperation (result code 33)."));
    }

    void aBoundedAnswer() {
        // A 64 KiB answer against a 16 KiB limit is reported as no answer instead of being parsed.
        CannedMachine huge(QByteArray(64 * 1024, 'x'));
        CashMachineClient client(huge.client().config(), {.maxAnswerBytes = 16 * 1024});
        QVERIFY(refusalOf(test::errorOf(client.getStatus(QStringLiteral("S")))).startsWith("no answer: "));
    }

    void refusesAUrlForTcpEvents() {
        // A host given as a URL rather than an address is refused with std::invalid_argument,
        // which surfaces when the task is awaited.
        CashMachineClient client(configFor(1, QString()));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 test::await(client.registerEventOverTcp("S", "http://10.0.0.2", 55561)));
    }
};

QTEST_GUILESS_MAIN(TestCashMachineClient)
#include "tst_cash_machine_client.moc"
