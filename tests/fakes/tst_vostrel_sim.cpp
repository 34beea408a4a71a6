// The simulator as a program, driven only through what it prints and its control interface: the
// way demos and the run command use it.
#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "shared/agent_exceptions.h"
#include "support/test_env.h"

#include <QtCore/QProcess>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <qcoro/qcoronetworkreply.h>

using namespace vostrel;
using Json = nlohmann::ordered_json;

namespace {

// Sends one control request and parses the reply as ordered JSON. An empty reply gives a null
// Json, and a reply that is not JSON makes Json::parse throw. The body goes out even when empty,
// and the 5000 ms transfer timeout bounds a stalled simulator.
QCoro::Task<Json> control(QNetworkAccessManager& nam, QString url, QByteArray method, QByteArray body) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    co_await reply;
    reply->deleteLater();
    const QByteArray answer = reply->readAll();
    co_return answer.isEmpty() ? Json() : Json::parse(answer.toStdString());
}

// Looks up a header in one logged request, whose headers are a list of name and value pairs. Names
// are matched case-insensitively and the first match wins. A missing header gives <absent>, a text
// no test expects, so QCOMPARE shows it plainly.
QString headerOf(const Json& request, const char* name) {
    for (const Json& header : request["headers"]) {
        if (QString::fromStdString(header[0].get<std::string>())
                .compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return QString::fromStdString(header[1].get<std::string>());
        }
    }
    return QStringLiteral("<absent>");
}

} // namespace

// One simulator process serves every test in this class: it is started in initTestCase and killed
// in cleanupTestCase. Anything a test leaves in it, such as the request log, is therefore seen by
// the tests after it.
class TestVostrelSim : public QObject {
    Q_OBJECT

private:
    QProcess _sim;
    QTemporaryDir _dir;
    // Holds every line the simulator prints, split at its first space into a key and the rest. A
    // later line with the same key replaces the earlier one, which the printer test relies on.
    QMap<QString, QString> _printed;
    QNetworkAccessManager _nam;

    // Control calls go to the control_url the simulator printed, which is empty until initTestCase
    // has read that line.
    Json call(const QString& path, const QByteArray& method = "GET", const QByteArray& body = {}) {
        return test::await(control(_nam, _printed.value(QStringLiteral("control_url")) + path, method, body));
    }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        _sim.setProgram(QStringLiteral(VOSTREL_SIM_EXECUTABLE));
        QVERIFY(_dir.isValid());
        // The CA file goes into the temporary directory, and one printer is asked for.
        _sim.setArguments({QStringLiteral("--ca-file"), _dir.filePath(QStringLiteral("ca.pem")),
                           QStringLiteral("--printers"), QStringLiteral("1")});
        _sim.start();
        // On every poll the lambda drains whatever lines have arrived, and it succeeds once
        // agent_secret is seen; the wait lasts up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                while (_sim.canReadLine()) {
                    const QString line = QString::fromUtf8(_sim.readLine()).trimmed();
                    // A line without a space gives -1 here. left(-1) and mid(0) both return the
                    // whole line, so such a line is stored with itself as key and value.
                    const qsizetype space = line.indexOf(QLatin1Char(' '));
                    _printed.insert(line.left(space), line.mid(space + 1));
                }
                return _printed.contains(QStringLiteral("agent_secret"));
            }(),
            10000);
    }

    void simulatesAPrinterThatReportsWhatItReceived() {
        const auto readPrinted = [this] {
            while (_sim.canReadLine()) {
                const QString line = QString::fromUtf8(_sim.readLine()).trimmed();
                const qsizetype space = line.indexOf(QLatin1Char(' '));
                _printed.insert(line.left(space), line.mid(space + 1));
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT((readPrinted(), _printed.contains(QStringLiteral("printer"))), 10000);
        const QString address = _printed.value(QStringLiteral("printer"));
        QVERIFY2(address.startsWith(QLatin1String("tcp:127.0.0.1:")), qPrintable(address));

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(address.section(QLatin1Char(':'), 2).toUInt()));
        QVERIFY(socket.waitForConnected(5000));
        // Ten bytes, matching the count the simulator is expected to report.
        socket.write("\x1b@receipt\n");
        QVERIFY(socket.waitForBytesWritten(5000));
        socket.disconnectFromHost();

        // The printer's report replaces its address under the same key, so the wait ends when that
        // value reads as the received count.
        QTRY_COMPARE_WITH_TIMEOUT((readPrinted(), _printed.value(QStringLiteral("printer"))),
                                  QStringLiteral("1 received 10 bytes"), 10000);
    }

    void cleanupTestCase() {
        _sim.kill();
        _sim.waitForFinished(5000);
    }

    // The agent API is HTTPS on localhost, the host name the server certificate must match. The
    // control interface is plain HTTP on the loopback address.
    void printsWhereItListens() {
        QVERIFY(_printed.value(QStringLiteral("base_url")).startsWith(QLatin1String("https://localhost:")));
        QVERIFY(_printed.value(QStringLiteral("control_url")).startsWith(QLatin1String("http://127.0.0.1:")));
        QVERIFY(QFile::exists(_printed.value(QStringLiteral("ca_file"))));
        const Json info = call(QStringLiteral("/control/info"));
        QCOMPARE(QString::fromStdString(info["base_url"].get<std::string>()),
                 _printed.value(QStringLiteral("base_url")));
    }

    void claimCompleteRoundTripOverHttps() {
        ApiClientOptions options;
        options.timeout = std::chrono::seconds(5);
        // The client trusts the simulator only through the printed CA file, which must hold
        // exactly one certificate.
        options.extraCaCertificates = readCaCertificates(_printed.value(QStringLiteral("ca_file")));
        QCOMPARE(options.extraCaCertificates.size(), 1);
        ApiClient api(_printed.value(QStringLiteral("base_url")), _printed.value(QStringLiteral("agent_id")),
                      _printed.value(QStringLiteral("agent_secret")), options);

        const Json queued = call(QStringLiteral("/control/jobs"), "POST",
                                 R"({"type":"print","document":"receipt","payload":{"total":15000}})");
        const QString uuid = QString::fromStdString(queued["uuid"].get<std::string>());
        // A fault scripted through the control interface, seen by the client as the status it names.
        call(QStringLiteral("/control/faults"), "POST",
             R"({"path":"/api/agent/jobs/next","status":503,"times":1})");
        // The scripted 503 is used up by this first claim, which the client turns into a
        // NetworkException. The next claim reaches the queued job.
        QVERIFY_THROWS_EXCEPTION(NetworkException, test::await(JobsApi(api).claimNextJob()));

        const auto job = test::await(JobsApi(api).claimNextJob());
        QVERIFY(job && job->claimToken);
        QCOMPARE(job->uuid, uuid);
        // The test expects false from completing with the job's own claim token.
        QCOMPARE(test::await(JobsApi(api).completeClaimedJob(job->uuid, *job->claimToken)), false);

        const Json jobs = call(QStringLiteral("/control/jobs"));
        QCOMPARE(jobs["jobs"][0]["status"], "printed");
        QCOMPARE(jobs["jobs"][0]["reports"][0]["kind"], "complete");
        QCOMPARE(jobs["jobs"][0]["reports"][0]["claim_token"], job->claimToken->toStdString());

        const Json log = call(QStringLiteral("/control/requests"));
        // Three logged requests: the failed claim, the successful one and the complete call. The
        // count holds only while earlier tests in this process make no agent API calls, since the
        // log is never cleared here and control calls are not logged.
        QCOMPARE(log["requests"].size(), size_t(3));
        for (const Json& request : log["requests"]) {
            QCOMPARE(headerOf(request, "Accept"), QStringLiteral("application/json"));
            QCOMPARE(headerOf(request, "Content-Type"), QStringLiteral("application/json"));
            QCOMPARE(headerOf(request, "X-Agent-Id"), _printed.value(QStringLiteral("agent_id")));
            QCOMPARE(headerOf(request, "Authorization"),
                     QStringLiteral("Bearer ") + _printed.value(QStringLiteral("agent_secret")));
            QVERIFY(request.contains("time"));
        }
        // The complete call is the last request, and its JSON body carries the same claim token.
        QCOMPARE(log["requests"][2]["path"], "/api/agent/jobs/" + uuid.toStdString() + "/complete");
        QCOMPARE(Json::parse(log["requests"][2]["body"].get<std::string>())["claim_token"],
                 job->claimToken->toStdString());
    }
};

QTEST_GUILESS_MAIN(TestVostrelSim)
#include "tst_vostrel_sim.moc"
