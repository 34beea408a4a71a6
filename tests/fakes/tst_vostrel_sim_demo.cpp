// The simulator as the run command starts it for the demo: printers that serve the venue's areas,
// sample receipts once the agent asks for work, and the folder of printed receipts.
#include "data/api/api_client.h"
#include "data/api/jobs_api.h"
#include "support/test_env.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace vostrel;

// One simulator process with two printers, a receipts folder and three sample receipts serves
// every test. Its state carries over from test to test, so the claims test empties the queue the
// simulator filled for the tests after it.
class TestVostrelSimDemo : public QObject {
    Q_OBJECT

private:
    QProcess _sim;
    QTemporaryDir _dir;
    // A multi-map keeps every line under a repeated key, such as both area_printer lines and each
    // receipt and printed line. value() gives the most recently inserted one.
    QMultiMap<QString, QString> _printed;

    void readPrinted() {
        while (_sim.canReadLine()) {
            const QString line = QString::fromUtf8(_sim.readLine()).trimmed();
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            _printed.insert(line.left(space), line.mid(space + 1));
        }
    }

    // Lies inside the temporary directory, so the receipts are removed along with it.
    QString receipts() const { return _dir.filePath(QStringLiteral("receipts")); }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QVERIFY(_dir.isValid());
        _sim.start(QStringLiteral(VOSTREL_SIM_EXECUTABLE),
                   {QStringLiteral("--printers"), QStringLiteral("2"), QStringLiteral("--receipts-dir"),
                    receipts(), QStringLiteral("--sample-receipts"), QStringLiteral("3")});
        // Ready once both area_printer lines have been printed, polling for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT((readPrinted(), _printed.count(QStringLiteral("area_printer")) == 2), 10000);
    }

    void cleanupTestCase() {
        // Stopped as the demo stops it, it removes its temporary certificate folder.
        const QString caFolder = QFileInfo(_printed.value(QStringLiteral("ca_file"))).absolutePath();
        // terminate, unlike kill, lets the process run its shutdown, which must end with exit code
        // 0.
        _sim.terminate();
        QVERIFY(_sim.waitForFinished(10000));
        QCOMPARE(_sim.exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(caFolder), qPrintable(caFolder));
    }

    void namesThePrinterOfEachArea() {
        QCOMPARE(_printed.value(QStringLiteral("receipts_dir")), QDir(receipts()).absolutePath());
        // Each line reads as area number, address and area name. Sorting puts area 1 first,
        // whatever order the lines were printed in.
        QStringList areas = _printed.values(QStringLiteral("area_printer"));
        std::sort(areas.begin(), areas.end());
        QVERIFY2(areas[0].startsWith(QLatin1String("1 127.0.0.1:")) &&
                     areas[0].endsWith(QLatin1String(" Cashier")),
                 qPrintable(areas[0]));
        QVERIFY2(areas[1].startsWith(QLatin1String("2 127.0.0.1:")) &&
                     areas[1].endsWith(QLatin1String(" Kitchen")),
                 qPrintable(areas[1]));
    }

    void queuesSampleReceiptsWhenTheAgentFirstAsks() {
        ApiClientOptions options;
        options.extraCaCertificates = readCaCertificates(_printed.value(QStringLiteral("ca_file")));
        ApiClient api(_printed.value(QStringLiteral("base_url")), _printed.value(QStringLiteral("agent_id")),
                      _printed.value(QStringLiteral("agent_secret")), options);
        QStringList seen;
        QSet<QString> keys;
        // Three claims take the three sample receipts, alternating between the cashier area 1 and
        // the kitchen area 2. A fourth claim after the loop finds nothing.
        for (int number = 0; number < 3; ++number) {
            const std::optional<PrintJob> job = test::await(JobsApi(api).claimNextJob());
            QVERIFY(job);
            QVERIFY(job->isPrintable());
            seen.append(job->serviceAreaId);
            // Ids a later simulator will not hand out again, so an agent that printed an earlier
            // run's receipts prints these too.
            QVERIFY2(!QUuid::fromString(job->uuid).isNull(), qPrintable(job->uuid));
            // A set, so the later size check of 3 shows that every idempotency key is distinct.
            keys.insert(job->idempotencyKey);
            // Jobs without totals get an empty object here, so the loops below still run.
            const auto& totals = job->payload.value("totals", nlohmann::ordered_json::object());
            // Each item shows its line total in the totals' style; the kitchen sees no prices.
            QStringList prices;
            for (const auto& item : job->payload["items"]) {
                // get<std::string> throws on a non-string price, so kitchen items must still send
                // their price as a string, which is checked below to be empty.
                prices.append(QString::fromStdString(item["price"].get<std::string>()));
            }
            if (job->serviceAreaId == u"1") {
                int sum = 0;
                for (const QString& price : prices) {
                    QVERIFY2(price.startsWith(QLatin1String("Rp ")), qPrintable(price));
                    // Strips the Rp prefix and the dot separators, so Rp 36.000 counts as 36000.
                    // The sum, formatted with Indonesian grouping, must equal the Subtotal.
                    sum += price.mid(3).remove(u'.').toInt();
                }
                QCOMPARE(QStringLiteral("Rp ") + QLocale(QLocale::Indonesian).toString(sum),
                         QString::fromStdString(totals["Subtotal"].get<std::string>()));
                QVERIFY(prices.contains(QStringLiteral("Rp 36.000")));
            } else {
                // Every kitchen price is an empty string.
                QCOMPARE(prices, QStringList(prices.size(), QString()));
            }
            if (job->serviceAreaId == u"1") {
                QCOMPARE(job->kind, PrintJobKind::cashier);
                // Totals print in the order they are sent.
                QStringList keys;
                // ordered_json keeps keys in the order they were sent, which this loop reads back.
                // The list declared just above shadows the outer set of keys within this block.
                for (auto it = totals.begin(); it != totals.end(); ++it) {
                    keys.append(QString::fromStdString(it.key()));
                }
                QCOMPARE(keys, (QStringList{QStringLiteral("Subtotal"), QStringLiteral("PPN 11%"),
                                            QStringLiteral("Total")}));
                QVERIFY(QString::fromStdString(totals["Total"].get<std::string>())
                            .startsWith(QLatin1String("Rp ")));
            } else {
                QCOMPARE(job->kind, PrintJobKind::operational);
            }
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")}));
        QCOMPARE(keys.size(), 3);
        QVERIFY(!test::await(JobsApi(api).claimNextJob()));
    }

    void writesWhatAPrinterPrintsToTheFolder() {
        QString kitchen;
        // Takes the address field from the line for area 2, the kitchen.
        for (const QString& area : _printed.values(QStringLiteral("area_printer"))) {
            if (area.startsWith(QLatin1String("2 "))) {
                kitchen = area.section(u' ', 1, 1);
            }
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(kitchen.section(u':', 1).toUInt()));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 5000);
        // The explicit length of 20 sets how many bytes are sent, and 20 is the count the
        // simulator's printed line must report.
        socket.write(QByteArray("\x1b@Kitchen ticket\n\x1dV\x42\x00", 20));
        // Waits until the socket has handed over every byte before disconnecting.
        QTRY_COMPARE_WITH_TIMEOUT(socket.bytesToWrite(), qint64(0), 5000);
        socket.disconnectFromHost();

        // The first receipt the kitchen printer writes is expected under the 001 prefix.
        const QString text = QDir(receipts()).filePath(QStringLiteral("001-kitchen.txt"));
        QTRY_VERIFY_WITH_TIMEOUT((readPrinted(), _printed.values(QStringLiteral("receipt")).contains(text)),
                                 10000);
        QVERIFY(_printed.values(QStringLiteral("printed"))
                    .contains(QStringLiteral("Kitchen: no order, 20 bytes -> ") + text));
        QFile file(text);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The text file holds the readable rendering of what arrived, and the .bin file beside it
        // is checked to exist.
        QCOMPARE(file.readAll(), QByteArray("Kitchen ticket\n--- cut ---\n"));
        QVERIFY(QFile::exists(QDir(receipts()).filePath(QStringLiteral("001-kitchen.bin"))));
    }
};

QTEST_GUILESS_MAIN(TestVostrelSimDemo)
#include "tst_vostrel_sim_demo.moc"
