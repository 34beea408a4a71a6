// Settings as the builds already on venues' PCs keep them: data/settings.ini and the secure-store
// entries below are written by hand in those builds' keys and encodings. Installers and support
// scripts read and write the same keys, so every value must read back as it was, and saving the
// same values must write the same bytes and entries.
#include "config/config_storage.h"
#include "config/settings.h"
#include "support/bounded_await.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace vostrel;
using Json = nlohmann::ordered_json;
using test::awaitBounded;

namespace {

// The same 48-character token is seeded as a secure-store entry and also visited as a single
// setting, and both reads must return it unchanged.
const QString kIngestToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

// The secure store's entries: text under each key.
const QHash<QString, QString> kSecureEntries{
    {QStringLiteral("agent_secret"), QStringLiteral("agent-secret-legacy-0001")},
    {QStringLiteral("cash_machine_password"), QStringLiteral("laci-pw-1")},
    {QStringLiteral("lan_sync_config"),
     QStringLiteral(R"({"role":"crew","token":"lan-token-1","device_id":"d-1","device_label":"Kasir Depan",)"
                    R"("captain_address":"192.168.1.20","captain_label":"Bar"})")},
    {QStringLiteral("local_ingest_token"), kIngestToken},
};

// Builds an instant from milliseconds and converts it to local time, matching the local-time
// values that decoding yields. With TZ set to UTC, local time and UTC coincide.
QDateTime utc(qint64 msecsSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toLocalTime();
}

// The AgentConfig that the fixture must decode to, field for field. The two bindings differ in
// connection type, activation, role, area kind and in which optional time is set.
AgentConfig storedConfig() {
    return AgentConfig(
        {.agentId = QStringLiteral("agent-42"),
         .agentSecret = QStringLiteral("agent-secret-legacy-0001"),
         .serverUrl = QStringLiteral("https://api.vostrel.id"),
         .pairingKey = QStringLiteral("PK-7788"),
         .venueId = QStringLiteral("v-9"),
         .venueName = QStringLiteral("Kopi Kafé"),
         .deviceName = QStringLiteral("Kasir Depan"),
         .bindings = {PrinterBinding(
                          {.id = QStringLiteral("b1"),
                           .serviceAreaId = QStringLiteral("42"),
                           .serviceAreaName = QStringLiteral("Bar"),
                           .printer = PrinterConfig({.ip = QStringLiteral("10.0.0.5"),
                                                     .paperWidth = 58,
                                                     .mdnsHostname = QStringLiteral("tm.local"),
                                                     .discoveryMethod = PrinterDiscoveryMethod::mdns,
                                                     .cashDrawerPin = CashDrawerPin::pin5,
                                                     .qrPrintMode = QrPrintMode::native}),
                           .localUpdatedAt = utc(1714532400123),
                           .pushedAt = utc(1714532500000),
                           .roles = {PrintRole::receipt},
                           .serviceAreaKind = ServiceAreaKind::cashier}),
                      PrinterBinding({.id = QStringLiteral("b2"),
                                      .serviceAreaId = QStringLiteral("43"),
                                      .serviceAreaName = QStringLiteral("Dapur"),
                                      .printer = PrinterConfig(
                                          {.profile = PrinterProfile::genericEscpos,
                                           .discoveryMethod = PrinterDiscoveryMethod::bluetoothPaired,
                                           .connectionType = PrinterConnectionType::bluetooth,
                                           .btAddress = QStringLiteral("00:11:22:33:44:55"),
                                           .btName = QStringLiteral("RPP02N")}),
                                      .localUpdatedAt = utc(1714645230000),
                                      .activation = BindingActivation::paused,
                                      .serverUpdatedAt = utc(1714647600000),
                                      .roles = {PrintRole::tableQr},
                                      .serviceAreaKind = ServiceAreaKind::operational})},
         .customerDisplayUrl = QStringLiteral("https://display.vostrel.id/v-9"),
         .venueSlug = QStringLiteral("kopi-kafe"),
         .secondaryDisplayMode = SecondaryDisplayMode::imageMirror,
         .secondaryImageUrls = {QStringLiteral("https://cdn.example/a.png"),
                                QStringLiteral("https://cdn.example/b.png")},
         .venueSecondaryImageUrls = {QStringLiteral("https://cdn.example/v.png")},
         .secondarySlideTransition = SecondarySlideTransition::slide,
         .secondarySlideIntervalSeconds = 9,
         .cashierStationsEnabled = true});
}

// Its password is the same text as the secure store's cash_machine_password entry, so the record
// is expected to be read from both stores.
const CashMachineConfig kCashMachine({.host = QStringLiteral("192.168.1.50"),
                                      .port = 8443,
                                      .username = QStringLiteral("kasir"),
                                      .password = QStringLiteral("laci-pw-1"),
                                      .deviceName = QStringLiteral("Laci 1"),
                                      .smallestDispensableFaceValue = 1000});

// Matches field for field the JSON text stored under lan_sync_config in the secure store.
const LanSyncConfig kLan({.role = LanRole::crew,
                          .token = QStringLiteral("lan-token-1"),
                          .deviceId = QStringLiteral("d-1"),
                          .deviceLabel = QStringLiteral("Kasir Depan"),
                          .captainAddress = QStringLiteral("192.168.1.20"),
                          .captainLabel = QStringLiteral("Bar")});

const KioskHandlePosition kKioskHandle{0.25, 0.75};

// Hands visit(setting, value) each stored setting that is not part of a record above.
template <typename Visit>
void forEachSingleSetting(Visit visit) {
    // The same list drives both the read test and the save test, so each setting listed here is
    // checked in both directions. visit receives a Setting<T> and a value of that setting's type.
    visit(settings::localIngestLanEnabled, true);
    visit(settings::kioskEnabled, true);
    visit(settings::cashMachineTestEnabled, true);
    visit(settings::selfOrderKioskMode, true);
    visit(settings::windowsKeepRunning, false);
    visit(settings::standalonePosUrl, QStringLiteral("https://pos.example.id/kopi-kafe/pos"));
    visit(settings::posBaseUrl, QStringLiteral("https://pos.example.id"));
    visit(settings::posVenueCode, QStringLiteral("kopi-kafe"));
    visit(settings::platformBrand, Json::parse(R"({"name":"Vostrel","primary_color":"#0a7d5a"})"));
    visit(settings::printRoutingConfig,
          Json::parse(R"({"version":3,"enabled":true,"assigned_area_ids":["42"]})"));
    visit(settings::venueSnapshot,
          Json::parse(R"([{"id":"b7","service_area_id":"44","printer":{"ip":"10.0.0.7"}}])"));
    visit(settings::devicePrinters, Json::parse(R"([{"printer_key":"10.0.0.8:9100","online":true}])"));
    visit(settings::localIngestToken, kIngestToken);
}

// QHash key order is unspecified, so the keys are sorted. The comparisons with _secure->keys()
// expect this sorted order.
QStringList secureKeys() {
    QStringList keys = kSecureEntries.keys();
    keys.sort();
    return keys;
}

// Returns an empty array when the file cannot be opened, so a missing fixture shows up as empty
// and fails initTestCase's check.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSettingsCompatibility : public QObject {
    Q_OBJECT

private:
    // Created in init and destroyed in cleanup, which deletes the ini file, so each test starts
    // with no settings on disk.
    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with every ConfigStorage made by storage(), so values the test seeds here are the
    // ones storage reads.
    std::shared_ptr<test::MemorySecureStore> _secure;

    // The tests write and read this file directly, so it must be the file that
    // test::temporarySettings opens for ConfigStorage in the same directory.
    QString settingsPath() const { return _dir->filePath(QStringLiteral("settings.ini")); }

    // Read from the directory named by VOSTREL_TEST_DATA. If that variable is unset, the path
    // becomes "/settings.ini".
    static QByteArray fixtureBytes() {
        return fileBytes(qEnvironmentVariable("VOSTREL_TEST_DATA") + QStringLiteral("/settings.ini"));
    }

    // Each call builds a new ConfigStorage over the current directory and secure store.
    ConfigStorage storage() const { return ConfigStorage(test::temporarySettings(*_dir), _secure); }

private Q_SLOTS:
    void initTestCase() {
        // The bindings' times are written in local time with its offset: the fixture says "Z".
        qputenv("TZ", "UTC");
        test::initTestEnvironment();
        // Stops early if the fixture is missing or empty, because both tests compare against its
        // bytes.
        QVERIFY(!fixtureBytes().isEmpty());
    }

    // A fresh directory and secure store for each test, so writes made by one test cannot feed the
    // next.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _secure = std::make_shared<test::MemorySecureStore>();
    }

    void cleanup() {
        _secure.reset();
        _dir.reset();
    }

    // Copies the fixture into the temporary directory, seeds the secure store, loads every record
    // and single setting, and finally checks that neither store was changed by reading.
    void everySettingReadsBack() {
        QFile fixture(settingsPath());
        QVERIFY(fixture.open(QIODevice::WriteOnly));
        fixture.write(fixtureBytes());
        fixture.close();
        for (auto it = kSecureEntries.cbegin(); it != kSecureEntries.cend(); ++it) {
            _secure->setValue(it.key(), it.value());
        }
        ConfigStorage stored = storage();

        QCOMPARE(awaitBounded(stored.load()), std::optional<AgentConfig>(storedConfig()));
        QCOMPARE(awaitBounded(stored.load(settings::lastPairingKey)),
                 std::optional<QString>(QStringLiteral("PK-7788")));
        QCOMPARE(awaitBounded(stored.loadCashMachineConfig()),
                 std::optional<CashMachineConfig>(kCashMachine));
        QCOMPARE(awaitBounded(stored.loadLanSyncConfig()), std::optional<LanSyncConfig>(kLan));
        // The token already exists in the stores, so it must be returned rather than created. The
        // key check at the end confirms that no new secure entry appeared.
        QCOMPARE(awaitBounded(stored.loadOrCreateLocalIngestToken()), kIngestToken);
        QCOMPARE(awaitBounded(stored.loadKioskHandlePosition()), kKioskHandle);
        // std::type_identity_t stops the expected value from taking part in deducing T, so T comes
        // only from the Setting, and a literal such as true converts to it. The setting's key is
        // the failure message.
        forEachSingleSetting([&]<typename T>(Setting<T> setting, std::type_identity_t<T> expected) {
            QVERIFY2(awaitBounded(stored.load(setting)) == expected, setting.key);
        });

        // Reading moved and rewrote nothing.
        QCOMPARE(fileBytes(settingsPath()), fixtureBytes());
        QCOMPARE(_secure->keys(), secureKeys());
    }

    // Starts from an empty directory and store, saves every record and setting, and requires the
    // ini text to equal the fixture exactly and the secure store to hold exactly the expected
    // entries.
    void savingWritesTheSameBytes() {
        ConfigStorage fresh = storage();
        awaitBounded(fresh.save(storedConfig()));
        awaitBounded(fresh.saveCashMachineConfig(kCashMachine));
        awaitBounded(fresh.saveLanSyncConfig(kLan));
        // The handle position is saved as two separate coordinates rather than as the record.
        awaitBounded(fresh.saveKioskHandlePosition(kKioskHandle.x, kKioskHandle.y));
        forEachSingleSetting([&]<typename T>(Setting<T> setting, std::type_identity_t<T> value) {
            awaitBounded(fresh.save(setting, std::move(value)));
        });

        // Compared as decoded UTF-8 text so a mismatch prints readable lines. The comparison is
        // still exact.
        QCOMPARE(QString::fromUtf8(fileBytes(settingsPath())), QString::fromUtf8(fixtureBytes()));
        for (auto it = kSecureEntries.cbegin(); it != kSecureEntries.cend(); ++it) {
            QCOMPARE(_secure->value(it.key()), std::optional<QString>(it.value()));
        }
        // No extra secure keys may be written beyond the expected entries.
        QCOMPARE(_secure->keys(), secureKeys());
    }
};

// Generates a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSettingsCompatibility)
#include "tst_settings_compatibility.moc"
