#include "data/api/jobs_api.h"
#include "data/mdns/dns_message.h"
#include "services/jobs/job_processor.h"
#include "services/printing/printer_discovery_service.h"
#include "simulated_mdns_responder.h"
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"
#include "support/agent_files.h"
#include "support/bounded_await.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/simulated_backend_client.h"
#include "support/store_test_support.h"
#include "support/test_env.h"
#include "support/test_records.h"

#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkInterface>
#include <QtTest/QtTest>

#include <algorithm>

using namespace vostrel;
using namespace std::chrono_literals;
using fakes::SimMdnsRecord;
using fakes::SimulatedMdnsResponder;
using fakes::SimulatedTcpPrinter;

namespace {

const QString kPdl = QStringLiteral("_pdl-datastream._tcp.local");
const QString kLpd = QStringLiteral("_printer._tcp.local");
// Long enough for a responder that holds its answers back; the scan still ends at it.
constexpr auto kListen = 1500ms;

QStringList described(QList<DiscoveredPrinter> printers) {
    std::sort(printers.begin(), printers.end(), [](const auto& a, const auto& b) {
        return a.address + QString::number(a.port) < b.address + QString::number(b.port);
    });
    QStringList lines;
    for (const DiscoveredPrinter& printer : printers) {
        lines.append(printer.address + u':' + QString::number(printer.port) + u' ' + printer.target + u' ' +
                     printer.serviceName);
    }
    return lines;
}

// Runs a command to its end, with a bound; its exit code and what it wrote.
std::pair<int, QString> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("did not finish")};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

} // namespace

class TestPrinterDiscovery : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimulatedMdnsResponder> _responder;

    // Two printers: one announced under both types with the same address and port (once on LPD's
    // 515), one on IPP's port only.
    void announceTwoPrinters() {
        _responder->addPrinter(QStringLiteral("Kitchen TM"), kPdl, QStringLiteral("TM-Kitchen.local"), 9100,
                               QStringLiteral("127.0.0.21"));
        _responder->addPrinter(QStringLiteral("Kitchen TM (LPD)"), kLpd, QStringLiteral("TM-Kitchen.local"),
                               515, QString());
        _responder->addPrinter(QStringLiteral("Bar.v2"), kLpd, QStringLiteral("bar-printer.local"), 631,
                               QStringLiteral("127.0.0.22"));
    }

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        // What these tests send goes to the mDNS group: never on a real network.
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            QVERIFY2(interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                     "run through ctest: these tests need a network namespace of their own");
        }
    }

    void init() {
        _responder = std::make_unique<SimulatedMdnsResponder>();
        QVERIFY2(_responder->start(), qPrintable(_responder->error()));
    }

    void cleanup() { _responder.reset(); }

    void scanListsEachPrinterOnceOnItsRawPort_data() {
        QTest::addColumn<bool>("additional");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("whole chain in one answer") << true << 1 << 0;
        QTest::newRow("each step asked for") << false << 1 << 0;
        QTest::newRow("every answer three times") << false << 3 << 0;
        QTest::newRow("answers held back") << true << 1 << 400;
    }

    void scanListsEachPrinterOnceOnItsRawPort() {
        QFETCH(bool, additional);
        QFETCH(int, copies);
        QFETCH(int, delayMs);
        announceTwoPrinters();
        _responder->setAdditionalRecords(additional);
        _responder->setRepeats(copies);
        _responder->setDelay(std::chrono::milliseconds(delayMs));

        const auto found = test::awaitBounded(PrinterDiscoveryService().discover(kListen));

        QCOMPARE(described(found), QStringList({QStringLiteral("127.0.0.21:9100 TM-Kitchen Kitchen TM"),
                                                QStringLiteral("127.0.0.22:9100 bar-printer Bar.v2")}));
        QVERIFY(!_responder->queries().isEmpty());
        for (const auto& query : _responder->queries()) {
            QVERIFY(query.sourcePort != 5353);
        }
    }

    void noResponderGivesAnEmptyList() {
        _responder.reset();
        QVERIFY(test::awaitBounded(PrinterDiscoveryService().discover(kListen)).isEmpty());
    }

    // Goodbye records withdraw a printer; records of other types and other services are ignored.
    void scanSkipsGoodbyesAndOtherServices() {
        _responder->addPrinter(QStringLiteral("Web"), QStringLiteral("_http._tcp.local"),
                               QStringLiteral("web.local"), 80, QStringLiteral("127.0.0.30"));
        _responder->addRecord(
            {SimMdnsRecord::Type::ptr, kPdl, QStringLiteral("Gone.") + kPdl, 0, QString(), 0});
        QVERIFY(test::awaitBounded(PrinterDiscoveryService().discover(kListen)).isEmpty());
    }

    void lookupByHostname_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("address");
        QTest::newRow("host name") << "bar-printer"
                                   << "127.0.0.22";
        QTest::newRow("other case, blanks and .local") << "  BAR-Printer.local "
                                                       << "127.0.0.22";
        QTest::newRow("bare instance label") << "kitchen tm"
                                             << "127.0.0.21";
        QTest::newRow("instance label with a dot") << "Bar.v2"
                                                   << "127.0.0.22";
        QTest::newRow("host that announces no printer service") << "plain-host"
                                                                << "127.0.0.40";
        QTest::newRow("nobody by that name") << "cellar"
                                             << "";
        QTest::newRow("blank") << "   "
                               << "";
    }

    void lookupByHostname() {
        QFETCH(QString, asked);
        QFETCH(QString, address);
        announceTwoPrinters();
        _responder->addRecord({SimMdnsRecord::Type::a, QStringLiteral("plain-host.local"), QString(), 0,
                               QStringLiteral("127.0.0.40")});
        PrinterDiscoveryService discovery(kListen);

        const auto found = test::awaitBounded(discovery.rediscoverByHostname(asked));

        QCOMPARE(found.value_or(QString()), address);
    }

    // Support staff list what a scan finds from the command line.
    void discoverCommandListsWhatTheScanFinds() {
        announceTwoPrinters();
        QProcess tool;
        tool.start(QStringLiteral(VOSTREL_PRINT_EXECUTABLE),
                   {QStringLiteral("discover"), QStringLiteral("--seconds"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 10000);
        QCOMPARE(tool.exitCode(), 0);
        QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines, QStringList({QStringLiteral("127.0.0.21:9100\tTM-Kitchen\tKitchen TM"),
                                     QStringLiteral("127.0.0.22:9100\tbar-printer\tBar.v2")}));
    }

    // An independent responder: avahi-daemon, started here with static service files, publishes
    // two printers; each is listed once, on its raw port, under its bare host name.
    void scanFindsPrintersThatAvahiPublishes() {
        _responder.reset();
        const QString daemon =
            QStandardPaths::findExecutable(QStringLiteral("avahi-daemon"), {"/usr/sbin", "/sbin"});
        QVERIFY2(!daemon.isEmpty(), "avahi-daemon is missing: run scripts/install-deps.sh");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto write = [&dir](const QString& name, const QByteArray& text) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("services")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run")));
        QVERIFY(write(QStringLiteral("avahi-daemon.conf"),
                      "[server]\nhost-name=vostrel-test\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                      "enable-dbus=no\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                      "publish-workstation=no\n"));
        QVERIFY(write(QStringLiteral("hosts"), "127.0.0.61 tm-kitchen.local\n127.0.0.62 tm-bar.local\n"));
        QVERIFY(write(QStringLiteral("services/kitchen.service"),
                      "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>Kitchen TM</name>"
                      "<service><type>_pdl-datastream._tcp</type><port>9100</port>"
                      "<host-name>tm-kitchen.local</host-name></service>"
                      "<service><type>_printer._tcp</type><port>515</port>"
                      "<host-name>tm-kitchen.local</host-name></service></service-group>\n"));
        QVERIFY(write(QStringLiteral("services/bar.service"),
                      "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>Bar TM</name>"
                      "<service><type>_printer._tcp</type><port>631</port>"
                      "<host-name>tm-bar.local</host-name></service></service-group>\n"));
        // Its file places are fixed: lay ours over them, in this test's own mount namespace only.
        QVERIFY(QDir().mkpath(QStringLiteral("/run/avahi-daemon")));
        for (const auto& [from, to] :
             {std::pair{QStringLiteral("services"), QStringLiteral("/etc/avahi/services")},
              std::pair{QStringLiteral("hosts"), QStringLiteral("/etc/avahi/hosts")},
              std::pair{QStringLiteral("run"), QStringLiteral("/run/avahi-daemon")}}) {
            const auto [code, output] =
                run(QStringLiteral("mount"), {QStringLiteral("--bind"), dir.filePath(from), to});
            QVERIFY2(code == 0, qPrintable(output));
        }
        QProcess avahi;
        avahi.setProcessChannelMode(QProcess::MergedChannels);
        avahi.start(daemon, {QStringLiteral("--file=") + dir.filePath(QStringLiteral("avahi-daemon.conf")),
                             QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"),
                             QStringLiteral("--no-rlimits"), QStringLiteral("--no-proc-title")});
        const auto stop = qScopeGuard([&avahi] {
            avahi.terminate();
            if (!avahi.waitForFinished(5000)) {
                avahi.kill();
                avahi.waitForFinished();
            }
        });
        QString log;
        QTRY_VERIFY2_WITH_TIMEOUT((log += QString::fromLocal8Bit(avahi.readAll()),
                                   log.count(QStringLiteral("successfully established")) >= 3 &&
                                       log.contains(QStringLiteral("Server startup complete"))),
                                  qPrintable(log), 15000);

        const auto found = test::awaitBounded(PrinterDiscoveryService().discover(kListen));

        QCOMPARE(described(found), QStringList({QStringLiteral("127.0.0.61:9100 tm-kitchen Kitchen TM"),
                                                QStringLiteral("127.0.0.62:9100 tm-bar Bar TM")}));
    }

    // The printer took a new lease: the job that finds it unreachable looks it up by its host name,
    // prints at the new address and keeps it for the next job, which prints there straight away.
    void selfHealFollowsTheMovedHostToTheNextJob() {
        test::AgentFiles files;
        test::SimulatedVenue venue(5s);
        QVERIFY(venue.started);
        SimulatedTcpPrinter moved;
        QVERIFY(moved.listen(QHostAddress(QStringLiteral("127.0.0.52"))));
        _responder->addPrinter(QStringLiteral("Kitchen TM"), kPdl, QStringLiteral("tm-kitchen.local"),
                               moved.port(), QStringLiteral("127.0.0.51"));
        _responder->moveHost(QStringLiteral("tm-kitchen.local"), QStringLiteral("127.0.0.52"));
        PrinterConfig bound =
            test::networkPrinter(QStringLiteral("127.0.0.51"), moved.port(), QStringLiteral("tm-kitchen"));
        QStringList healed;

        JobProcessor::Parts parts;
        parts.api = venue.api.get();
        parts.idempotency = files.idempotency.get();
        parts.clock = std::make_shared<test::ManualClock>();
        parts.rediscovery = std::make_shared<PrinterDiscoveryService>(kListen);
        parts.roleForRouting = [](const PrintJob& job) {
            return job.printRole;
        };
        parts.bindingFor = [&bound](const QString&, PrintRole) -> std::optional<PrinterBinding> {
            PrinterBinding::Fields fields;
            fields.id = QStringLiteral("binding-1");
            fields.serviceAreaId = QStringLiteral("1");
            fields.printer = bound;
            return PrinterBinding(fields);
        };
        parts.updatePrinterForBinding = [&bound, &healed](const QString& id, const PrinterConfig& printer) {
            healed.append(id + u' ' + printer.ip());
            bound = printer;
        };
        parts.sendDeadline = [](const PrinterConfig&) {
            return 2000ms;
        };
        JobProcessor processor(parts);
        auto printOne = [&] {
            venue.backend->enqueueJob({{"type", "print"},
                                       {"service_area_id", 1},
                                       {"document", "receipt"},
                                       {"payload", {{"header", "Kopi Senja"}}}});
            const auto job = test::awaitBounded(JobsApi(*venue.api).claimNextJob());
            QVERIFY(job.has_value());
            const JobOutcome outcome = test::awaitBounded(processor.process(*job));
            QVERIFY2(!outcome.errorMessage, qPrintable(outcome.errorMessage.value_or(QString())));
        };
        test::LogCapture log;

        printOne();
        QCOMPARE(healed, QStringList({QStringLiteral("binding-1 127.0.0.52")}));
        QVERIFY2(log.lines(DiagnosticLineLevel::info)
                     .contains(QStringLiteral(
                         "Self-heal: printer \"tm-kitchen\" moved from 127.0.0.51 to 127.0.0.52")),
                 qPrintable(log.lines(DiagnosticLineLevel::info).join(u'\n')));
        const auto queriesAfterHeal = _responder->queries().size();

        printOne();
        QCOMPARE(moved.connections().size(), 2);
        QCOMPARE(healed.size(), 1);
        QCOMPARE(_responder->queries().size(), queriesAfterHeal);
    }
};

QTEST_GUILESS_MAIN(TestPrinterDiscovery)
#include "tst_printer_discovery.moc"
