/*
 * Drives AgentState against temporary storage and a simulated venue backend. It covers how saving
 * a configuration moves the lifecycle, how overlapping saves combine and what clear() forgets. It
 * also covers how server snapshots, binding pushes and pulls, and service area reconciliation
 * change the stored bindings, and how flags, URLs, the secondary display choice and the
 * printed-job history behave. init() gives each test a fresh storage folder and venue, and
 * stateWith() saves the starting configuration before building the state, so memory and disk begin
 * equal. Most checks then read back both the state and storage, and count changed() signals where
 * notification matters.
 */
#include "config/config_storage.h"
#include "config/settings.h"
#include "data/api/api_client.h"
#include "runtime/venue_state_sync.h"
#include "simulated_venue_backend.h"
#include "state/agent_state.h"
#include "support/log_capture.h"
#include "support/memory_secure_store.h"
#include "support/simulated_backend_client.h"
#include "support/temporary_storage.h"
#include "support/test_env.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace vostrel;
using fakes::SimJson;
using fakes::SimulatedVenueBackend;

// Registers the lifecycle enum with the meta-type system so it can serve as a QTest data column
// and be fetched.
Q_DECLARE_METATYPE(vostrel::AgentLifecycle)

namespace {
// One of the state's on/off settings: its setter and what the state reads back.
using FlagSetter = std::function<QCoro::Task<>(vostrel::AgentState&, bool)>;
using FlagReader = std::function<bool(const vostrel::AgentState&)>;
} // namespace

// Test data columns can hold only registered types, so the setter, reader and setting key types
// are declared here for the flag table.
Q_DECLARE_METATYPE(FlagSetter)
Q_DECLARE_METATYPE(FlagReader)
Q_DECLARE_METATYPE(vostrel::Setting<bool>)

namespace {

// Base instant for push times. The server's updated_at in one test is five minutes after it.
const QDateTime kTen = QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);

// Network printers get an IP, while Bluetooth printers get an address and a name but no IP.
// pushedAt is copied into serverUpdatedAt, so a binding built with a time looks in step with what
// the server last saw.
PrinterBinding binding(const QString& area, const QString& name,
                       PrinterConnectionType type = PrinterConnectionType::network,
                       std::optional<QDateTime> pushedAt = std::nullopt) {
    PrinterConfig::Fields printer;
    printer.ip = type == PrinterConnectionType::network ? QStringLiteral("10.0.0.5") : QString();
    printer.connectionType = type;
    if (type == PrinterConnectionType::bluetooth) {
        printer.btAddress = QStringLiteral("00:11:22:33:44:55");
        printer.btName = QStringLiteral("BT Printer");
    }
    PrinterBinding::Fields fields;
    fields.serviceAreaId = area;
    fields.serviceAreaName = name;
    fields.printer = PrinterConfig(printer);
    fields.pushedAt = pushedAt;
    fields.serverUpdatedAt = pushedAt;
    return PrinterBinding(fields);
}

} // namespace

class TestAgentState : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TemporaryStorage> _files;
    std::unique_ptr<test::SimulatedVenue> _venue;

    // Starts from the simulated venue's configuration with the given bindings, then applies the
    // changes, so tests only spell out what differs.
    AgentConfig config(QList<PrinterBinding> bindings, AgentConfig::Changes changes = {}) const {
        return test::configFor(*_venue->backend, std::move(bindings)).copyWith(changes);
    }

    // Saving first makes storage hold the same configuration the state starts from. With nullopt
    // nothing is saved and the state starts without a configuration.
    std::unique_ptr<AgentState> stateWith(std::optional<AgentConfig> initial,
                                          AgentStateSettings settings = {}) {
        if (initial) {
            test::await(_files->storage->save(*initial));
        }
        return std::make_unique<AgentState>(_files->storage, std::move(initial), std::move(settings));
    }

    // Counts the requests the simulated backend recorded for one path.
    qsizetype requestCount(const char* path) const {
        return qsizetype(_venue->backend->requestsTo(QByteArray(path)).size());
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Both are fresh for each test, so no file or server state carries over. A venue that did not
    // start fails the test here.
    void init() {
        _files = std::make_unique<test::TemporaryStorage>();
        _venue = std::make_unique<test::SimulatedVenue>();
        QVERIFY(_venue->started);
    }

    void cleanup() {
        // Torn down in the reverse order of creation.
        _venue.reset();
        _files.reset();
    }

    void savingAConfigurationMovesTheLifecycle_data() {
        // In the rows, an empty binding list leads to printer setup from both revoked and
        // printing. Bindings lead to idle from revoked or setup, while a printing agent stays
        // printing.
        QTest::addColumn<AgentLifecycle>("before");
        QTest::addColumn<bool>("withBindings");
        QTest::addColumn<AgentLifecycle>("after");
        QTest::newRow("revoked, bindings") << AgentLifecycle::revoked << true << AgentLifecycle::idle;
        QTest::newRow("revoked, none")
            << AgentLifecycle::revoked << false << AgentLifecycle::needsPrinterSetup;
        QTest::newRow("printing, none")
            << AgentLifecycle::printing << false << AgentLifecycle::needsPrinterSetup;
        QTest::newRow("printing, bindings") << AgentLifecycle::printing << true << AgentLifecycle::printing;
        QTest::newRow("setup, bindings") << AgentLifecycle::needsPrinterSetup << true << AgentLifecycle::idle;
    }

    void savingAConfigurationMovesTheLifecycle() {
        QFETCH(AgentLifecycle, before);
        QFETCH(bool, withBindings);
        QFETCH(AgentLifecycle, after);
        // The state starts from an empty configuration, and setLifecycle() then forces the
        // starting lifecycle the row asks for.
        auto state = stateWith(config({}));
        state->setLifecycle(before);
        QList<PrinterBinding> bindings;
        if (withBindings) {
            bindings.append(binding(QStringLiteral("1"), QStringLiteral("Cashier")));
        }
        test::await(state->saveConfig(config(bindings)));
        QCOMPARE(state->lifecycle(), after);
        // The saved configuration must reach storage with the same number of bindings.
        QCOMPARE(test::await(_files->storage->load())->bindings().size(), bindings.size());
    }

    // Each save builds on the one before it, even while the secure store is still writing the
    // previous one: an address fix racing a venue refresh keeps both on disk.
    void overlappingSavesKeepEveryChange() {
        const PrinterBinding cashier = binding(QStringLiteral("1"), QStringLiteral("Cashier"));
        const PrinterBinding kitchen = binding(QStringLiteral("2"), QStringLiteral("Kitchen"));
        auto state = stateWith(config({cashier, kitchen}));
        PrinterConfig::Fields moved;
        moved.ip = QStringLiteral("10.0.0.9");
        PrinterConfig::Fields movedToo;
        movedToo.ip = QStringLiteral("10.0.0.10");

        // QCoro tasks start running when they are created, so all three saves are in flight before
        // any of them is awaited.
        QCoro::Task<> first = state->updatePrinterForBinding(cashier.id(), PrinterConfig(moved));
        QCoro::Task<> second = state->updatePrinterForBinding(kitchen.id(), PrinterConfig(movedToo));
        AgentConfig::Changes renamed;
        renamed.deviceName = QStringLiteral("Front counter");
        // updateConfig() receives a function of the latest configuration rather than a finished
        // one, so the rename is applied on top of whatever the two printer updates produced.
        QCoro::Task<> third =
            state->updateConfig([renamed](const AgentConfig& latest) { return latest.copyWith(renamed); });
        test::await(std::move(first));
        test::await(std::move(second));
        test::await(std::move(third));

        // Both the in-memory configuration and the stored one must hold all three changes.
        for (const AgentConfig& seen : {*state->config(), *test::await(_files->storage->load())}) {
            QCOMPARE(seen.bindings().at(0).printer().ip(), QStringLiteral("10.0.0.9"));
            QCOMPARE(seen.bindings().at(1).printer().ip(), QStringLiteral("10.0.0.10"));
            QCOMPARE(seen.deviceName(), QStringLiteral("Front counter"));
        }
    }

    void clearForgetsThePairingAndWhatCameWithIt() {
        auto state = stateWith(config({binding(QStringLiteral("1"), QStringLiteral("Cashier"))}));
        // History and an error are filled first so the test shows that clear() empties them too.
        state->recordPrintedJob(QStringLiteral("j1"), QStringLiteral("#1"), {}, QStringLiteral("1"), 420);
        state->recordError(QStringLiteral("Printer offline"));
        test::await(state->clear());
        QVERIFY(!state->isPaired());
        QCOMPARE(state->lifecycle(), AgentLifecycle::unpaired);
        QVERIFY(state->recentPrintedJobs().isEmpty());
        QVERIFY(!state->lastError().has_value());
        QVERIFY(!test::await(_files->storage->load()).has_value());
    }

    void anUnchangedSnapshotSavesNothingAndNotifiesForDevicePrintersOnly() {
        // The only addition on the server is a printer that belongs to another agent.
        _venue->backend->mergeVenue(
            SimJson{{"device_printers", SimJson::array({{{"agent_uuid", "agent-other"},
                                                         {"device_name", "Bar tablet"},
                                                         {"platform", "android"},
                                                         {"online", true},
                                                         {"service_area_id", 2},
                                                         {"service_area_name", "Kitchen"},
                                                         {"label", "Kitchen printer"},
                                                         {"connection_type", "network"}}})}});
        const AgentConfig initial = config({binding(QStringLiteral("1"), QStringLiteral("Cashier"))});
        auto state = stateWith(initial);
        QSignalSpy changes(state.get(), &AgentState::changed);

        // refreshServerSnapshot returns the ids of the areas whose binding changed on the server,
        // and none did here.
        const QStringList changed = test::await(refreshServerSnapshot(*state, *_venue->api));
        QVERIFY(changed.isEmpty());
        // The single changed() signal comes from the other devices' printer list, while the
        // configuration stays equal to the initial one.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(state->config(), std::optional<AgentConfig>(initial));
        QCOMPARE(state->printersOnOtherDevices().size(), 1);
        // That printer list is stored under its own setting key.
        QCOMPARE(test::await(_files->storage->load(settings::devicePrinters)).size(), size_t(1));
    }

    void aBindingChangedOnTheServerAfterItWasPushedIsReported() {
        // The server binding for area 1 was updated five minutes after kTen, which is when it was
        // last pushed from here.
        _venue->backend->mergeVenue(
            SimJson{{"bindings", SimJson::array({{{"service_area_id", 1},
                                                  {"ip", "10.0.0.77"},
                                                  {"port", 9100},
                                                  {"paper_width", 80},
                                                  {"delivery_mode", "agent"},
                                                  {"updated_at", "2026-12-14T10:05:00Z"}}})}});
        auto state = stateWith(config(
            {binding(QStringLiteral("1"), QStringLiteral("Cashier"), PrinterConnectionType::network, kTen)}));
        const QStringList changed = test::await(refreshServerSnapshot(*state, *_venue->api));
        // Area "1" is reported because the server's update is newer than the push.
        QCOMPARE(changed, QStringList{QStringLiteral("1")});
        const PrinterBinding saved = test::await(_files->storage->load())->bindings().first();
        // The server time is recorded while pushedAt keeps the time of the last push, so the two
        // fields now differ.
        QCOMPARE(saved.serverUpdatedAt(), std::optional<QDateTime>(kTen.addSecs(300)));
        QCOMPARE(saved.pushedAt(), std::optional<QDateTime>(kTen));
    }

    void pushingStampsThePushedBindingsWithTheServersTime() {
        auto state = stateWith(config(
            {binding(QStringLiteral("1"), QStringLiteral("Cashier")),
             binding(QStringLiteral("2"), QStringLiteral("Kitchen"), PrinterConnectionType::bluetooth)}));
        // Only the network binding is sent; the Bluetooth binding for area 2 does not reach the
        // server.
        test::await(pushBindingsToServer(*state, *_venue->api));
        const SimJson sent = _venue->backend->venue()["bindings"];
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0]["profile"], SimJson("epson_tm"));
        const QList<PrinterBinding> bindings = state->config()->bindings();
        QVERIFY(bindings.at(0).pushedAt().has_value());
        // The pushed binding is stamped with one server time in both fields, and the binding that
        // was not sent stays unstamped.
        QCOMPARE(bindings.at(0).pushedAt(), bindings.at(0).serverUpdatedAt());
        QVERIFY(!bindings.at(1).pushedAt().has_value());
    }

    void pullingIntoAnAreaWithABluetoothPrinterAddsTheServersPrinterPaused() {
        // The server has network printers for both areas: area 1 with paper width 58 and area 2
        // with paper width 80.
        _venue->backend->mergeVenue(SimJson{{"bindings", SimJson::array({{{"service_area_id", 1},
                                                                          {"ip", "10.0.0.21"},
                                                                          {"port", 9100},
                                                                          {"paper_width", 58},
                                                                          {"delivery_mode", "agent"}},
                                                                         {{"service_area_id", 2},
                                                                          {"ip", "10.0.0.22"},
                                                                          {"port", 9100},
                                                                          {"paper_width", 80},
                                                                          {"delivery_mode", "agent"}}})}});
        auto state = stateWith(
            config({binding(QStringLiteral("1"), QStringLiteral("Cashier"), PrinterConnectionType::bluetooth),
                    binding(QStringLiteral("2"), QStringLiteral("Kitchen"))}));
        // The last argument lists the areas to pull, as pairs of id and name.
        test::await(pullBindingsFromServer(*state, *_venue->api,
                                           {{QStringLiteral("1"), QStringLiteral("Cashier")},
                                            {QStringLiteral("2"), QStringLiteral("Kitchen")}}));

        const QList<PrinterBinding> bindings = state->config()->bindings();
        // Three bindings result: the two from the server first, then the kept Bluetooth one.
        QCOMPARE(bindings.size(), 3);
        QCOMPARE(bindings.at(0).printer().ip(), QStringLiteral("10.0.0.21"));
        // Area 1 already has a Bluetooth printer, so its server printer arrives paused rather than
        // active.
        QCOMPARE(bindings.at(0).activation(), BindingActivation::paused);
        QCOMPARE(bindings.at(0).printer().paperWidth(), 58);
        QCOMPARE(bindings.at(1).printer().ip(), QStringLiteral("10.0.0.22"));
        QCOMPARE(bindings.at(1).activation(), BindingActivation::active);
        // The Bluetooth printer stays; the old active network binding of the kitchen is replaced.
        QCOMPARE(bindings.at(2).printer().connectionType(), PrinterConnectionType::bluetooth);
    }

    void aStaleAreaIsDroppedLoggedAndRegisteredAgainWithoutIt() {
        test::LogCapture log;
        auto state = stateWith(config({binding(QStringLiteral("1"), QStringLiteral("Cashier")),
                                       binding(QStringLiteral("99"), QStringLiteral("Old Bar"))}));
        test::await(reconcileServiceAreaRegistration(*state, *_venue->api, {}));

        // Two register_areas requests are expected, and the registration the venue ends with lists
        // area 1 alone.
        QCOMPARE(requestCount("/api/agent/register_areas"), 2);
        QCOMPARE(_venue->backend->venue()["registration"]["service_area_ids"], SimJson::array({1}));
        // The binding for the deleted area 99 is removed locally as well.
        QCOMPARE(state->config()->bindings().size(), 1);
        QVERIFY(log.lines(DiagnosticLineLevel::warning)
                    .contains(QStringLiteral("Dropped service area(s) the venue has deleted: Old Bar (99)")));
        // After registering again, no active area is left unregistered.
        QVERIFY(state->unregisteredActiveAreas().isEmpty());
    }

    void imageMirrorShowsTheMirrorOnlyDuringAPaymentThatHasOne_data() {
        // In the rows, image-mirror mode shows the mirror only while a payment is active and a
        // customer display URL is set; otherwise the image is shown.
        QTest::addColumn<QString>("customerDisplayUrl");
        QTest::addColumn<bool>("paying");
        QTest::addColumn<SecondaryDisplayMode>("shown");
        QTest::newRow("idle") << QStringLiteral("https://pos.example/cd") << false
                              << SecondaryDisplayMode::image;
        QTest::newRow("paying") << QStringLiteral("https://pos.example/cd") << true
                                << SecondaryDisplayMode::mirror;
        QTest::newRow("paying, no mirror") << QString() << true << SecondaryDisplayMode::image;
    }

    void imageMirrorShowsTheMirrorOnlyDuringAPaymentThatHasOne() {
        QFETCH(QString, customerDisplayUrl);
        QFETCH(bool, paying);
        QFETCH(SecondaryDisplayMode, shown);
        AgentConfig::Changes changes;
        changes.secondaryDisplayMode = SecondaryDisplayMode::imageMirror;
        changes.customerDisplayUrl = customerDisplayUrl;
        auto state = stateWith(config({}, changes));
        // setPaymentActive() alone switches the effective view, with no save in between.
        state->setPaymentActive(paying);
        QCOMPARE(state->effectiveSecondaryDisplayView().mode, shown);
    }

    void aStandaloneUrlWithAVenueCodeAlsoStoresTheCode() {
        auto state = stateWith(std::nullopt);
        // Surrounding spaces are trimmed before the URL is kept.
        test::await(
            state->setStandalonePosUrl(QStringLiteral("  https://pos.example.com/vr-kopi-senja/pos ")));
        QCOMPARE(state->standalonePosUrl(),
                 std::optional<QString>(QStringLiteral("https://pos.example.com/vr-kopi-senja/pos")));
        QVERIFY(state->isPosOnlyMode());
        // The venue code taken from the URL's path is stored under its own setting.
        QCOMPARE(test::await(_files->storage->load(settings::posVenueCode)),
                 std::optional<QString>(QStringLiteral("vr-kopi-senja")));
        // A URL made only of spaces clears the standalone URL.
        test::await(state->setStandalonePosUrl(QStringLiteral("   ")));
        QVERIFY(!state->standalonePosUrl().has_value());
    }

    void aFlagIsSavedAndNotifiedOnceOnlyWhenItChanges_data() {
        QTest::addColumn<FlagSetter>("set");
        QTest::addColumn<FlagReader>("read");
        QTest::addColumn<Setting<bool>>("setting");
        // Each row pairs a setter, the getter that must reflect it and the storage key it must
        // write, so one test body covers every flag.
        QTest::newRow("kiosk") << FlagSetter(&AgentState::setKioskEnabled)
                               << FlagReader(&AgentState::kioskEnabled) << settings::kioskEnabled;
        QTest::newRow("cash machine test")
            << FlagSetter(&AgentState::setCashMachineTestEnabled)
            << FlagReader(&AgentState::cashMachineTestEnabled) << settings::cashMachineTestEnabled;
        QTest::newRow("LAN intake") << FlagSetter(&AgentState::setLanIngestEnabled)
                                    << FlagReader(&AgentState::lanIngestEnabled)
                                    << settings::localIngestLanEnabled;
        QTest::newRow("self-order kiosk")
            << FlagSetter(&AgentState::setSelfOrderKioskMode) << FlagReader(&AgentState::selfOrderKioskMode)
            << settings::selfOrderKioskMode;
    }

    void aFlagIsSavedAndNotifiedOnceOnlyWhenItChanges() {
        QFETCH(FlagSetter, set);
        QFETCH(FlagReader, read);
        QFETCH(Setting<bool>, setting);
        auto state = stateWith(std::nullopt);
        // Choosing the device's use notifies the first time it happens, so it is done before the
        // spy starts, to keep that extra signal out of the counts.
        state->markDeviceUseChosen();
        QSignalSpy changed(state.get(), &AgentState::changed);

        // Going from the default to true counts as a change, which is saved and notified once.
        test::await(set(*state, true));
        QVERIFY(read(*state));
        QCOMPARE(test::await(_files->storage->load(setting)), true);
        QCOMPARE(changed.size(), 1);
        // Setting the same value again sends no notification.
        test::await(set(*state, true));
        QCOMPARE(changed.size(), 1);
        // Switching back is a change again, so it is saved and counted.
        test::await(set(*state, false));
        QVERIFY(!read(*state));
        QCOMPARE(test::await(_files->storage->load(setting)), false);
        QCOMPARE(changed.size(), 2);
    }

    void flagsCarryWhatFollowsThem() {
        auto state = stateWith(std::nullopt);
        QSignalSpy changed(state.get(), &AgentState::changed);
        test::await(state->setKioskEnabled(true));
        // Enabling the kiosk also hides the kiosk chrome.
        QVERIFY(state->kioskChromeHidden());

        // Choosing the device's use notifies the first time even when the mode stays.
        QVERIFY(!state->deviceUseChosen());
        test::await(state->setSelfOrderKioskMode(false));
        QVERIFY(state->deviceUseChosen());
        // The first signal comes from the kiosk flag, the second from device use becoming chosen
        // even though the mode stays false.
        QCOMPARE(changed.size(), 2);
        test::await(state->setSelfOrderKioskMode(false));
        QCOMPARE(changed.size(), 2);

        // Trimmed like the standalone URL, then saved and notified as the third change.
        test::await(state->setPosBaseUrl(QStringLiteral("  https://pos.example.id  ")));
        QCOMPARE(state->posBaseUrl(), QStringLiteral("https://pos.example.id"));
        QCOMPARE(test::await(_files->storage->load(settings::posBaseUrl)),
                 QStringLiteral("https://pos.example.id"));
        QCOMPARE(changed.size(), 3);
    }

    void theFiftyFirstPrintedJobPushesTheOldestOut() {
        auto state = stateWith(std::nullopt);
        // Records one more job than the history holds.
        for (int i = 1; i <= 51; ++i) {
            state->recordPrintedJob(QStringLiteral("job-%1").arg(i), QString(), {}, QStringLiteral("1"),
                                    std::nullopt);
        }
        QCOMPARE(state->recentPrintedJobs().size(), 50);
        // The history is newest first, so job-51 leads and job-2 is the oldest job still kept;
        // job-1 was pushed out.
        QCOMPARE(state->recentPrintedJobs().first().uuid, QStringLiteral("job-51"));
        QCOMPARE(state->recentPrintedJobs().last().uuid, QStringLiteral("job-2"));
    }
};

QTEST_GUILESS_MAIN(TestAgentState)
#include "tst_agent_state.moc"
