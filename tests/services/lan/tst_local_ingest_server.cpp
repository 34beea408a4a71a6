#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "services/jobs/job_processor.h"
#include "services/lan/local_ingest_server.h"
#include "services/lan/local_job_processor.h"
#include "services/lan/print_target.h"
#include "services/printing/settlement.h"
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"
#include "support/agent_files.h"
#include "support/simulated_backend_client.h"
#include "support/test_env.h"
#include "support/test_records.h"

#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimJson;
using fakes::SimulatedTcpPrinter;
using fakes::SimulatedVenueBackend;
using Json = nlohmann::ordered_json;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
constexpr qsizetype kMiB = 1'048'576;

// A client that speaks raw bytes, so a test can send half a request or none of its body.
class RawClient {
public:
    RawClient(const QHostAddress& address, quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(address, port);
    }

    void send(const QByteArray& bytes) { socket.write(bytes); }

    // The whole answer is in: its head and as many body bytes as it announced.
    bool answered() const {
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end >= 0 && received.size() - end - 4 >= contentLength();
    }
    int status() const { return received.mid(9, 3).toInt(); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : received.left(received.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith(QByteArray(name.toLower() + ':'))) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }
    qsizetype contentLength() const {
        const QByteArray value = header("Content-Length");
        return value.isEmpty() ? 0 : value.toLongLong();
    }

    QTcpSocket socket;
    QByteArray received;
};

QByteArray printHead(qsizetype contentLength, const QByteArray& tokenHeader = {}) {
    return "POST /local/print HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
           tokenHeader + "Content-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
}

QByteArray tokenHeader() {
    return "X-Local-Token: " + kToken.toUtf8() + "\r\n";
}

QByteArray printRequest(const QByteArray& body) {
    return printHead(body.size(), tokenHeader()) + body;
}

// A print body of exactly size bytes.
QByteArray printBody(const char* key, qsizetype size = 0) {
    Json job{{"idempotency_key", key},
             {"service_area_id", "1"},
             {"payload", {{"header", "Kopi Senja"}, {"pad", ""}}}};
    QByteArray text = QByteArray::fromStdString(job.dump());
    if (size > text.size()) {
        job["payload"]["pad"] = std::string(size_t(size - text.size()), 'x');
        text = QByteArray::fromStdString(job.dump());
    }
    return text;
}

} // namespace

class TestLocalIngestServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::AgentFiles> _files;
    std::unique_ptr<SimulatedTcpPrinter> _printer;
    std::unique_ptr<LocalJobProcessor> _processor;
    std::unique_ptr<LocalIngestServer> _server;
    QStringList _announced;

    PrinterConfig printerConfig() const { return test::localPrinter(_printer->port()); }

    void startServer(LocalIngestLimits limits = {},
                     LocalIngestAddress address = LocalIngestAddress::loopback) {
        if (_server) {
            test::await(_server->stop());
        }
        LocalIngestServer::Options options;
        options.address = address;
        options.port = 0;
        options.token = kToken;
        options.processor = _processor.get();
        options.healthInfo = [] {
            return Json{{"venue_id", 7}, {"service_areas", Json::array()}};
        };
        options.onLocalPrinted = [this](const PrintJob& job, const LocalPrintResult& result) {
            _announced.append(job.idempotencyKey + QLatin1Char(' ') + wireString(result.outcome));
        };
        options.limits = limits;
        _server = std::make_unique<LocalIngestServer>(std::move(options));
        test::await(_server->start());
        QVERIFY(_server->boundPort());
    }

    std::unique_ptr<RawClient> client(const QHostAddress& address = QHostAddress::LocalHost) {
        return std::make_unique<RawClient>(address, *_server->boundPort());
    }

    // Sends request and waits for the whole answer.
    std::unique_ptr<RawClient> exchange(const QByteArray& request) {
        auto raw = client();
        raw->send(request);
        if (!QTest::qWaitFor([&] { return raw->answered(); }, 10000)) {
            qWarning("no answer");
        }
        return raw;
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    void init() {
        _files = std::make_unique<test::AgentFiles>();
        QVERIFY(_files->dir.isValid());
        _printer = std::make_unique<SimulatedTcpPrinter>();
        QVERIFY(_printer->listen());
        LocalJobProcessor::Parts parts;
        parts.idempotency = _files->idempotency.get();
        parts.outbox = _files->outbox.get();
        parts.resolveTarget = [this](const QString& areaId, PrintRole) -> std::optional<PrintTarget> {
            if (areaId != QLatin1String("1")) {
                return std::nullopt;
            }
            return PrintTarget::fromPrinterConfig(printerConfig());
        };
        _processor = std::make_unique<LocalJobProcessor>(std::move(parts));
        _announced.clear();
        startServer();
    }

    void cleanup() {
        _server.reset();
        _processor.reset();
        _printer.reset();
        _files.reset();
    }

    void routeTable_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("preflight, any path")
            << QByteArray("OPTIONS /nowhere HTTP/1.1\r\n\r\n") << 204 << QByteArray();
        QTest::newRow("health") << QByteArray("GET /local/health?x=1 HTTP/1.1\r\n\r\n") << 200
                                << QByteArray(R"({"ok":true,"venue_id":7,"service_areas":[]})");
        QTest::newRow("print with GET") << QByteArray("GET /local/print HTTP/1.1\r\n\r\n") << 404
                                        << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("health with POST")
            << QByteArray("POST /local/health HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 404
            << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("unknown path")
            << QByteArray("GET /admin HTTP/1.1\r\n\r\n") << 404 << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("lan while not captain")
            << QByteArray("POST /lan/health HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n") << 404
            << QByteArray(R"({"error":"not_found"})");
        QTest::newRow("lower-case method") << QByteArray("get /local/health HTTP/1.1\r\n\r\n") << 400
                                           << QByteArray(R"({"error":"bad_request"})");
        QTest::newRow("not http") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n") << 400
                                  << QByteArray(R"({"error":"bad_request"})");
        QTest::newRow("head too large")
            << "GET /local/health HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'a') + "\r\n\r\n"
            << 431 << QByteArray(R"({"error":"headers_too_large"})");
        QTest::newRow("print body not an object")
            << printRequest("[]") << 400 << QByteArray(R"({"error":"invalid_json"})");
        QTest::newRow("print without payload")
            << printRequest(R"({"idempotency_key":"k","service_area_id":1})") << 400
            << QByteArray(
                   R"({"error":"missing_fields","required":["idempotency_key","service_area_id","payload"]})");
        QTest::newRow("print of unknown area")
            << printRequest(R"({"idempotency_key":"k","service_area_id":"9","payload":{"a":1}})") << 404
            << QByteArray(R"({"status":"noPrinter","message":"no printer known for service_area 9"})");
        QTest::newRow("cash machine event, not XML")
            << QByteArray("POST /glory/event HTTP/1.1\r\nContent-Length: 3\r\n\r\n{{{") << 200
            << LocalIngestServer::kCashMachineEventAnswer;
    }

    void routeTable() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const auto raw = exchange(request);
        QCOMPARE(raw->status(), status);
        QCOMPARE(raw->body(), body);
        QCOMPARE(raw->header("Access-Control-Allow-Origin"), QByteArray("*"));
        QCOMPARE(raw->header("Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
        QCOMPARE(raw->header("Access-Control-Allow-Headers"),
                 QByteArray("Content-Type, X-Local-Token, X-Lan-Device, X-Lan-Token"));
        if (status == 204) {
            QCOMPARE(raw->header("Content-Length"), QByteArray());
        }
    }

    // The head alone is sent: the refusal comes without waiting for a byte of the body.
    void tokenIsCheckedBeforeTheBody_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("empty") << QByteArray("X-Local-Token: \r\n");
        QTest::newRow("wrong") << QByteArray(
            "x-local-token: 0123456789abcdef0123456789abcdef0123456789abcdee\r\n");
        QTest::newRow("given twice") << tokenHeader() + tokenHeader();
    }

    void tokenIsCheckedBeforeTheBody() {
        QFETCH(QByteArray, header);
        const auto raw = exchange(printHead(500, header));
        QCOMPARE(raw->status(), 401);
        QCOMPARE(raw->body(), QByteArray(R"({"error":"unauthorized"})"));
        QCOMPARE(_printer->connections().size(), 0);
    }

    void bodyLimitIsExact_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        QTest::newRow("exactly the limit") << kMiB << false << 200;
        QTest::newRow("one byte more") << kMiB + 1 << false << 413;
        QTest::newRow("one byte more, chunked") << kMiB + 1 << true << 413;
    }

    void bodyLimitIsExact() {
        QFETCH(qsizetype, size);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        const QByteArray body = printBody("big", size);
        QCOMPARE(body.size(), size);
        QByteArray request;
        if (chunked) {
            request = "POST /local/print HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + tokenHeader() + "\r\n";
            for (qsizetype at = 0; at < body.size(); at += 65536) {
                const QByteArray piece = body.mid(at, 65536);
                request += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            request += "0\r\n\r\n";
        } else {
            request = printRequest(body);
        }
        const auto raw = exchange(request);
        QCOMPARE(raw->status(), status);
        if (status == 413) {
            QCOMPARE(raw->body(), QByteArray(R"({"error":"body_too_large_or_slow"})"));
        }
        QCOMPARE(_printer->connections().size(), status == 200 ? 1 : 0);
    }

    void stalledBodyIsRefusedAfterTheDeadline() {
        LocalIngestLimits limits;
        limits.bodyDeadline = 200ms;
        startServer(limits);
        const QByteArray body = printBody("slow");
        const auto raw = client();
        raw->send(printHead(body.size(), tokenHeader()) + body.left(10));
        QTRY_VERIFY_WITH_TIMEOUT(raw->answered(), 5000);
        QCOMPARE(raw->status(), 413);
        QCOMPARE(_printer->connections().size(), 0);
    }

    void thirtyThirdConcurrentRequestIsBusy() {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 32; ++i) {
            held.push_back(client());
            held.back()->send(printHead(100, tokenHeader()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestsInFlight(), 32, 10000);
        const auto refused = exchange("GET /local/health HTTP/1.1\r\n\r\n");
        QCOMPARE(refused->status(), 503);
        QCOMPARE(refused->body(), QByteArray(R"({"error":"busy"})"));
        QCOMPARE(refused->header("Access-Control-Allow-Origin"), QByteArray("*"));
        held.clear();
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestsInFlight(), 0, 10000);
        QCOMPARE(exchange("GET /local/health HTTP/1.1\r\n\r\n")->status(), 200);
    }

    // Sent together: printed one after the other, the second answered as a duplicate of a print on
    // record, and both announced.
    void samePushTwiceAtOncePrintsOnce() {
        const QByteArray request = printRequest(printBody("k"));
        auto first = client();
        auto second = client();
        first->send(request);
        second->send(request);
        QTRY_VERIFY_WITH_TIMEOUT(first->answered() && second->answered(), 10000);
        QStringList bodies{QString::fromUtf8(first->body()), QString::fromUtf8(second->body())};
        bodies.sort();
        QCOMPARE(bodies, QStringList({QStringLiteral(R"({"status":"duplicate"})"),
                                      QStringLiteral(R"({"status":"printed"})")}));
        QCOMPARE(_printer->connections().size(), 1);
        QCOMPARE(_announced, QStringList({QStringLiteral("k printed"), QStringLiteral("k duplicate")}));
    }

    // A print handed to the processor goes on when the server goes away; the server's listeners
    // hear nothing of it, and its client no answer.
    void printOutlivingTheServerStillPrints() {
        // The ePOS printer answers only once the server is gone.
        const auto answer = std::make_shared<Settlement>();
        LocalJobProcessor::Parts parts;
        parts.idempotency = _files->idempotency.get();
        parts.resolveTarget = [](const QString&, PrintRole) {
            PrintTarget target;
            target.host = QStringLiteral("127.0.0.1");
            target.transport = PrintTransport::eposPrintHttp;
            return std::optional<PrintTarget>(target);
        };
        parts.sendEpos = [answer](PrintTarget, PrintJob) {
            return awaitSettlement(answer);
        };
        _processor = std::make_unique<LocalJobProcessor>(std::move(parts));
        startServer();
        auto raw = client();
        raw->send(printRequest(printBody("k")));
        QTRY_VERIFY_WITH_TIMEOUT(_files->idempotency->hasPrintsInFlight(), 10000);

        _server.reset();
        answer->settle();
        QTRY_VERIFY_WITH_TIMEOUT(!_files->idempotency->hasPrintsInFlight(), 10000);
        QVERIFY(_files->idempotency->alreadyPrinted(QStringLiteral("k")));
        QVERIFY(_announced.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(raw->socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(raw->received.isEmpty());
    }

    // The backend later delivers the job the point-of-sale app pushed while offline.
    void localPushThenBackendJobPrintsOnce() {
        const auto pushed = exchange(printRequest(printBody("order-77")));
        QCOMPARE(pushed->status(), 200);
        QCOMPARE(_printer->connections().size(), 1);

        SimulatedVenueBackend backend;
        QVERIFY(backend.start());
        const std::unique_ptr<ApiClient> api = test::clientFor(backend, 5s);
        const QString uuid = backend.enqueueJob(SimJson{{"type", "print"},
                                                        {"idempotency_key", "order-77"},
                                                        {"service_area_id", 1},
                                                        {"payload", {{"header", "Kopi Senja"}}}});
        JobProcessor::Parts parts;
        parts.api = api.get();
        parts.idempotency = _files->idempotency.get();
        parts.bindingFor = [this](const QString& areaId, PrintRole) {
            return std::optional<PrinterBinding>(test::bindingTo(printerConfig(), areaId));
        };
        JobProcessor processor(std::move(parts));
        const std::optional<PrintJob> claimed = test::await(JobsApi(*api).claimNextJob());
        QVERIFY(claimed);
        const JobOutcome outcome = test::await(processor.process(*claimed));
        QVERIFY(!outcome.errorMessage);
        QCOMPARE(backend.job(uuid)->status, QStringLiteral("printed"));
        QCOMPARE(_printer->connections().size(), 1);
    }

    void listensWhereTheModeSays() {
        QHostAddress lanAddress;
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                lanAddress = address;
            }
        }
        if (lanAddress.isNull()) {
            QSKIP("this machine has no IPv4 address besides the loopback");
        }
        auto fromLan = client(lanAddress);
        QTRY_COMPARE_WITH_TIMEOUT(fromLan->socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(!fromLan->answered());

        startServer({}, LocalIngestAddress::allInterfaces);
        fromLan = client(lanAddress);
        fromLan->send("GET /local/health HTTP/1.1\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(fromLan->answered(), 5000);
        QCOMPARE(fromLan->status(), 200);
    }

    // No other program can listen beside the agent, and a second bind says the port is taken.
    void portIsExclusive() {
        const quint16 port = *_server->boundPort();
        QTcpServer other;
        QVERIFY(!other.listen(QHostAddress::LocalHost, port));
        QVERIFY(!other.listen(QHostAddress::Any, port));

        LocalIngestServer::Options options;
        options.port = port;
        LocalIngestServer second(std::move(options));
        try {
            test::await(second.start());
            QFAIL("the second server bound the same port");
        } catch (const LocalIngestBindException& error) {
            QVERIFY2(error.isAddressInUse(), qPrintable(QString::number(error.osErrorCode())));
        }
        test::await(_server->stop());
        QVERIFY(!_server->boundPort());
        test::await(second.start());
        QCOMPARE(second.boundPort(), port);
    }
};

QTEST_GUILESS_MAIN(TestLocalIngestServer)
#include "tst_local_ingest_server.moc"
