#include "app/agent_entry.h"
#include "app/host_window.h"
#include "config/config_storage.h"
#include "config/settings.h"
#include "platform/platform_factory.h"
#include "shared/diagnostic_log_file.h"
#include "simulated_tcp_printer.h"
#include "simulated_venue_backend.h"
#include "state/agent_state.h"
#include "support/memory_secure_store.h"
#include "support/temporary_storage.h"
#include "support/test_env.h"
#include "ui/shell_model.h"

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

Q_IMPORT_QML_PLUGIN(Vostrel_UiPlugin)

using namespace vostrel;

Q_DECLARE_METATYPE(vostrel::StartScreen)

namespace {

enum class Setup { nothing, standalonePosUrl, paired, kioskPaired, kioskUnpairedWithoutUrl, kioskPosOnly };

AgentConfig pairedConfig() {
    AgentConfig::Fields fields;
    fields.agentId = QStringLiteral("agent-7");
    fields.agentSecret = QStringLiteral("s3cret-value-123");
    fields.serverUrl = QStringLiteral("https://api.example.id");
    fields.venueName = QStringLiteral("Warung Kopi #1");
    return AgentConfig(fields);
}

// The window, the storage and the entry of one start, on a fresh settings file.
struct StartFixture : test::TemporaryStorage {
    ShellModel shell{nullptr};
    QQmlApplicationEngine engine;
    HostWindow window{engine, createWindowChrome()};
    AgentEntry entry{shell, window};

    StartFixture() { ShellModel::setInstance(&shell); }

    void arrange(Setup setup) {
        switch (setup) {
        case Setup::nothing:
            break;
        case Setup::standalonePosUrl:
            test::await(storage->save(settings::standalonePosUrl,
                                      QStringLiteral("https://pos.example.id/warung-kopi/pos")));
            break;
        case Setup::paired:
            test::await(storage->save(pairedConfig()));
            break;
        case Setup::kioskPaired:
            test::await(storage->save(pairedConfig()));
            test::await(storage->save(settings::selfOrderKioskMode, true));
            break;
        case Setup::kioskUnpairedWithoutUrl:
            test::await(storage->save(settings::selfOrderKioskMode, true));
            break;
        case Setup::kioskPosOnly:
            test::await(storage->save(settings::standalonePosUrl,
                                      QStringLiteral("https://pos.example.id/vr-cafe/pos")));
            test::await(storage->save(settings::selfOrderKioskMode, true));
            break;
        }
    }

    void start(const QStringList& arguments) { start(arguments, dir.filePath(QStringLiteral("data"))); }

    void start(const QStringList& arguments, const QString& dataDirectory) {
        QVERIFY(window.open());
        QSignalSpy shown(&window, &HostWindow::firstFrameShown);
        QSignalSpy started(&entry, &AgentEntry::started);
        QSignalSpy failed(&entry, &AgentEntry::startFailed);
        QCoro::Task<> run = entry.run(arguments, storage, dataDirectory);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() + failed.count() == 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(window.revealed(), 15000);
    }
};

} // namespace

class TestAgentEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        test::initTestEnvironment();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void picksTheHomeScreenFromStoredSettings_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<StartScreen>("expected");

        QTest::newRow("unpaired, no POS URL") << int(Setup::nothing) << StartScreen::posEntry;
        QTest::newRow("unpaired with a standalone POS URL")
            << int(Setup::standalonePosUrl) << StartScreen::mainShell;
        QTest::newRow("paired") << int(Setup::paired) << StartScreen::mainShell;
        QTest::newRow("stored kiosk mode starts on the resume screen")
            << int(Setup::kioskPaired) << StartScreen::kioskResume;
        QTest::newRow("POS-only kiosk starts on the resume screen")
            << int(Setup::kioskPosOnly) << StartScreen::kioskResume;
        QTest::newRow("kiosk mode without any POS URL")
            << int(Setup::kioskUnpairedWithoutUrl) << StartScreen::posEntry;
    }

    void picksTheHomeScreenFromStoredSettings() {
        QFETCH(int, setup);
        QFETCH(StartScreen, expected);

        StartFixture fixture;
        fixture.arrange(Setup(setup));
        fixture.start({QStringLiteral("vostrel_agent")});

        QVERIFY(fixture.entry.root() != nullptr);
        QCOMPARE(fixture.entry.root()->startScreen(), expected);
        QCOMPARE(fixture.shell.startScreen(), QString::fromLatin1(startScreenName(expected)));
        QVERIFY(fixture.shell.startupError().isEmpty());
    }

    void logsWhyItStartedAndWarmsLinksOnlyAfterAHide() {
        StartFixture fixture;
        fixture.arrange(Setup::paired);
        fixture.start({QStringLiteral("vostrel_agent"), QStringLiteral("--watchdog")});
        QVERIFY(fixture.entry.root() != nullptr);
        QCOMPARE(fixture.shell.statusText(), QStringLiteral("This PC is paired with Warung Kopi #1."));

        const QString log = test::await(DiagnosticLogFile::instance().readAll());
        QVERIFY2(log.contains(QStringLiteral("Agent starting (restarted by the watchdog)")),
                 qPrintable(log.right(2000)));

        QSignalSpy warmUps(fixture.entry.root(), &VostrelPrinterAgentAppState::printerLinksWarmUpDue);
        QSignalSpy lifecycle(&fixture.window, &HostWindow::lifecycleChanged);
        fixture.window.window()->hide();
        fixture.window.window()->show();
        QTRY_COMPARE_WITH_TIMEOUT(lifecycle.count(), 2, 5000);
        QCOMPARE(warmUps.count(), 1);
    }

    void opensBothLocalDatabasesBeforeTheRootExists() {
        StartFixture fixture;
        fixture.start({QStringLiteral("vostrel_agent")});

        QVERIFY(fixture.entry.root() != nullptr);
        QVERIFY(fixture.entry.root()->app().idempotencyStore != nullptr);
        QVERIFY(fixture.entry.root()->app().offlineOutbox != nullptr);
        QVERIFY(QFile::exists(fixture.dir.filePath(QStringLiteral("data/vostrel_agent.db"))));
        QVERIFY(QFile::exists(fixture.dir.filePath(QStringLiteral("data/vostrel_agent_outbox.db"))));
    }

    void stopsInOrderWhenTheLocalDatabasesCannotBeOpened() {
        StartFixture fixture;
        // A plain file where the data directory should be: nothing can be created inside it.
        const QString blocked = fixture.dir.filePath(QStringLiteral("blocked"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QSignalSpy failed(&fixture.entry, &AgentEntry::startFailed);

        fixture.start({QStringLiteral("vostrel_agent")}, blocked);

        QCOMPARE(failed.count(), 1);
        QVERIFY(fixture.entry.root() == nullptr);
        QVERIFY(fixture.shell.startupError().startsWith(QStringLiteral("Vostrel Agent could not start.")));
        const QString log = test::await(DiagnosticLogFile::instance().readAll());
        QVERIFY(
            log.contains(QStringLiteral("Agent could not start: its local databases could not be opened")));
    }

    void stopsInOrderWhenTheSecureStoreCannotBeRead() {
        StartFixture fixture;
        fixture.arrange(Setup::paired);
        fixture.secure->setFailing(test::MemorySecureStore::Operation::read);
        QSignalSpy failed(&fixture.entry, &AgentEntry::startFailed);

        fixture.start({QStringLiteral("vostrel_agent")});

        QCOMPARE(failed.count(), 1);
        QVERIFY(fixture.entry.root() == nullptr);
        QVERIFY(fixture.shell.startupError().startsWith(QStringLiteral("Vostrel Agent could not start.")));
        const QString log = test::await(DiagnosticLogFile::instance().readAll());
        QVERIFY(log.contains(QStringLiteral("Agent could not start: its settings could not be read")));
    }

    void aStoredPairingWithABindingPrintsTheBackendsJobs() {
        fakes::SimulatedVenueBackend backend;
        QVERIFY(backend.start());
        fakes::SimulatedTcpPrinter printer;
        QVERIFY(printer.listen());
        qputenv("VOSTREL_DEV_CA_FILE", backend.caFilePath().toUtf8());

        PrinterConfig::Fields printerFields;
        printerFields.ip = QStringLiteral("127.0.0.1");
        printerFields.port = printer.port();
        PrinterBinding::Fields bindingFields;
        bindingFields.serviceAreaId = QStringLiteral("1");
        bindingFields.serviceAreaName = QStringLiteral("Cashier");
        bindingFields.printer = PrinterConfig(printerFields);
        AgentConfig::Fields fields;
        fields.agentId = backend.agentId();
        fields.agentSecret = backend.agentSecret();
        fields.serverUrl = backend.baseUrl();
        fields.venueName = QStringLiteral("Demo Cafe");
        fields.bindings = {PrinterBinding(bindingFields)};

        StartFixture fixture;
        test::await(fixture.storage->save(AgentConfig(fields)));
        fixture.start({});
        qunsetenv("VOSTREL_DEV_CA_FILE");
        QVERIFY(fixture.entry.root() != nullptr);
        AgentState* state = fixture.entry.root()->state();
        QVERIFY(state != nullptr);

        const QString uuid = backend.enqueueJob(fakes::SimJson{{"type", "print"},
                                                               {"service_area_id", 1},
                                                               {"document", "receipt"},
                                                               {"payload", {{"header", "Kopi Senja"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(backend.job(uuid) ? backend.job(uuid)->status : QString(),
                                  QStringLiteral("printed"), 15000);
        QVERIFY(printer.allBytes().contains("Kopi Senja"));
        QTRY_COMPARE_WITH_TIMEOUT(state->recentPrintedJobs().size(), 1, 15000);
        QVERIFY(state->lastPollAt().has_value());
    }
};

QTEST_MAIN(TestAgentEntry)
#include "tst_agent_entry.moc"
