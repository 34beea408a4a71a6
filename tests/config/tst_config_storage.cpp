// ConfigStorage over a temporary settings file and the in-memory secure store: what goes where, in
// which order, what is kept by clear, and how damaged or older stored values are read.
#include "config/config_storage.h"
#include "config/default_urls.h"
#include "config/secure_store.h"
#include "config/settings.h"
#include "shared/remote_log_buffer.h"
#include "support/bounded_await.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>

using namespace vostrel;
using Json = nlohmann::ordered_json;
using Operation = test::MemorySecureStore::Operation;

namespace {

// A long, distinctive secret, so tests can search the raw settings file for it and a match can
// only come from the secret itself.
const QString kSecret = QStringLiteral("agent-secret-0123456789");

// Sets nearly every field, so the round trip compares them all. b1 has an area name, a kind, a
// receipt role and two timestamps, one of them with a non-zero millisecond part. b2 is a paused
// Bluetooth printer with no area name. The pairing key should also be readable on its own
// afterwards.
AgentConfig pairedConfig() {
    const auto printer =
        PrinterConfig({.ip = QStringLiteral("10.0.0.5"), .mdnsHostname = QStringLiteral("tm.local")});
    return AgentConfig(
        {.agentId = QStringLiteral("agent-7"),
         .agentSecret = kSecret,
         .serverUrl = QStringLiteral("https://api.vostrel.id"),
         .pairingKey = QStringLiteral("PK-1234"),
         .venueId = QStringLiteral("v-1"),
         .venueName = QStringLiteral("Warung Kopi"),
         .deviceName = QStringLiteral("Kasir 1"),
         .bindings = {PrinterBinding(
                          {.id = QStringLiteral("b1"),
                           .serviceAreaId = QStringLiteral("42"),
                           .serviceAreaName = QStringLiteral("Bar"),
                           .printer = printer,
                           .localUpdatedAt = QDateTime::fromMSecsSinceEpoch(1714532400123, Qt::LocalTime),
                           .pushedAt = QDateTime::fromMSecsSinceEpoch(1714532500000, Qt::UTC).toLocalTime(),
                           .roles = {PrintRole::receipt},
                           .serviceAreaKind = ServiceAreaKind::cashier}),
                      PrinterBinding(
                          {.id = QStringLiteral("b2"),
                           .serviceAreaId = QStringLiteral("43"),
                           .printer = PrinterConfig({.connectionType = PrinterConnectionType::bluetooth,
                                                     .btAddress = QStringLiteral("aa:bb")}),
                           .activation = BindingActivation::paused})},
         .customerDisplayUrl = QStringLiteral("https://display.vostrel.id/v-1"),
         .venueSlug = QStringLiteral("warung-kopi"),
         .secondaryDisplayMode = SecondaryDisplayMode::imageMirror,
         .secondaryImageUrls = {QStringLiteral("https://cdn/a.png"), QStringLiteral("https://cdn/b.png")},
         .venueSecondaryImageUrls = {QStringLiteral("https://cdn/v.png")},
         .secondarySlideTransition = SecondarySlideTransition::slide,
         .secondarySlideIntervalSeconds = 9,
         .cashierStationsEnabled = true});
}

// The smallest binding the tests treat as readable: an id, a service area id and a printer object.
// It also serves as the venue snapshot entry and as the first, valid entry of the damaged list.
const Json bindingJson = Json::parse(R"({"id":"b1","service_area_id":"42","printer":{"ip":"10.0.0.5"}})");

// One operation of the storage, its result dropped.
using StorageOperation = std::function<QCoro::Task<>(ConfigStorage&)>;

} // namespace

// Registered so the data-driven test below can carry a storage operation, and the secure-store
// operation made to fail, as columns.
Q_DECLARE_METATYPE(StorageOperation)
Q_DECLARE_METATYPE(vostrel::test::MemorySecureStore::Operation)

class TestConfigStorage : public QObject {
    Q_OBJECT

private:
    // init creates a fresh directory, secure store and storage for each test. The secure store is
    // shared, so a test can seed, inspect or break it while the storage works on the same data.
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<test::MemorySecureStore> _secure;
    std::unique_ptr<ConfigStorage> _storage;

    // The file plainFileBytes reads to check that secrets never reach the disk.
    QString settingsPath() const { return _dir->filePath(QStringLiteral("settings.ini")); }

    // A second view of the same file, as another part of the program or the next start sees it.
    std::unique_ptr<QSettings> plain() const { return test::temporarySettings(*_dir); }

    // Syncs at once, so the value is in the file before the storage under test reads it through
    // its own QSettings.
    void setPlain(const QString& key, const QVariant& value) const {
        auto settings = plain();
        settings->setValue(key, value);
        settings->sync();
    }

    // Sorted, so a comparison does not depend on the order in which QSettings returns keys.
    QStringList plainKeys() const {
        QStringList keys = plain()->allKeys();
        keys.sort();
        return keys;
    }

    // The texts of the warning lines logged since the test began: messages and their errors.
    static QStringList loggedWarningLines() {
        // take drains up to the buffer's capacity. Lines without the "│ " prefix are skipped, and
        // the prefix is cut from the rest, leaving the message or error text the tests compare.
        QStringList lines;
        for (const DiagnosticLineDto& line : RemoteLogBuffer::instance().take(RemoteLogBuffer::kCapacity)) {
            if (line.level == DiagnosticLineLevel::warning && line.text.startsWith(QStringLiteral("│ "))) {
                lines.append(line.text.mid(2));
            }
        }
        return lines;
    }

    QByteArray plainFileBytes() const {
        QFile file(settingsPath());
        // A missing or unreadable file gives empty bytes, so any search in them finds nothing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() { test::initTestEnvironment(); }

    // Restarting collection gives each test a buffer with only its own lines, which
    // loggedWarningLines relies on.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _secure = std::make_shared<test::MemorySecureStore>();
        _storage = std::make_unique<ConfigStorage>(test::temporarySettings(*_dir), _secure);
        RemoteLogBuffer::instance().stopCollecting();
        RemoteLogBuffer::instance().startCollecting();
    }

    // The storage is released first, while the directory holding its settings file and the shared
    // secure store still exist.
    void cleanup() {
        RemoteLogBuffer::instance().stopCollecting();
        _storage.reset();
        _secure.reset();
        _dir.reset();
    }

    // The client drops a trailing "/", so an address kept with one would never match it again.
    void theServerAddressIsSavedInItsOneSpelling() {
        // Scheme and host are lower-cased, and the default HTTPS port 443 and the trailing "/" are
        // dropped. The mixed-case address with ":443/" is therefore stored as the bare lower-case
        // scheme and host.
        test::awaitBounded(
            _storage->save(AgentConfig({.agentId = QStringLiteral("agent-7"),
                                        .agentSecret = kSecret,
                                        .serverUrl = QStringLiteral("HTTPS://API.Vostrel.id:443/")})));
        QCOMPARE(plain()->value(QStringLiteral("server_url")).toString(),
                 QStringLiteral("https://api.vostrel.id"));
    }

    void saveAndLoadRoundTrip() {
        const AgentConfig config = pairedConfig();
        test::awaitBounded(_storage->save(config));

        // Loads through a second ConfigStorage over a fresh QSettings. The comparison then goes
        // through the file and the secure store, not through anything the first storage holds in
        // memory.
        const auto loaded = test::awaitBounded(ConfigStorage(plain(), _secure).load());
        QVERIFY(loaded.has_value());
        QCOMPARE(*loaded, config);

        // The secret lives only in the secure store, under "agent_secret"; the settings file's
        // bytes must not contain it.
        QCOMPARE(_secure->value(QStringLiteral("agent_secret")), std::optional<QString>(kSecret));
        QVERIFY(!plainFileBytes().contains(kSecret.toUtf8()));
        QCOMPARE(test::awaitBounded(_storage->load(settings::lastPairingKey)),
                 std::optional<QString>(QStringLiteral("PK-1234")));
    }

    void saveWritesTypedValuesAndCompactJson() {
        // Enums are stored as their wire text and string lists as compact JSON with no spaces. The
        // slide interval is kept as an int and the cashier flag as a bool, which the INI file
        // spells "true". The bindings go in as one JSON array, in list order, under
        // "printer_bindings_v2".
        test::awaitBounded(_storage->save(pairedConfig()));
        const auto settings = plain();
        QCOMPARE(settings->value(QStringLiteral("secondary_display_mode")).toString(),
                 QStringLiteral("image_mirror"));
        QCOMPARE(settings->value(QStringLiteral("secondary_image_urls")).toString(),
                 QStringLiteral("[\"https://cdn/a.png\",\"https://cdn/b.png\"]"));
        QCOMPARE(settings->value(QStringLiteral("secondary_slide_interval")).typeId(), int(QMetaType::Int));
        QCOMPARE(settings->value(QStringLiteral("cashier_stations_enabled")).typeId(), int(QMetaType::Bool));
        const Json bindings =
            Json::parse(settings->value(QStringLiteral("printer_bindings_v2")).toString().toStdString());
        QCOMPARE(bindings.size(), size_t(2));
        QCOMPARE(QString::fromStdString(bindings[0]["id"].get<std::string>()), QStringLiteral("b1"));
        QVERIFY(plainFileBytes().contains("cashier_stations_enabled=true"));
    }

    // The file holds only an agent id and the secure store only a secret. The loaded config must
    // equal one built from those two alone, so every other field takes its default; the slide
    // interval's is 6 seconds.
    void loadFillsDefaults() {
        setPlain(QStringLiteral("agent_id"), QStringLiteral("agent-7"));
        setPlain(QStringLiteral("agent_secret__dev_fallback"), QStringLiteral("old-plain-secret"));
        setPlain(QStringLiteral("cash_machine_password__dev_fallback"), QStringLiteral("old-plain-password"));
        _secure->setValue(QStringLiteral("agent_secret"), kSecret);
        const auto loaded = test::awaitBounded(_storage->load());
        QVERIFY(loaded.has_value());
        QCOMPARE(*loaded, AgentConfig({.agentId = QStringLiteral("agent-7"), .agentSecret = kSecret}));
        QCOMPARE(loaded->secondarySlideIntervalSeconds(), 6);
        // Plain copies of secrets from earlier installs are never read, and do not stay behind.
        QVERIFY(!plainFileBytes().contains("old-plain"));
    }

    // A config needs both halves: an id with no secret loads as none, and so does a secret with no
    // id.
    void loadNeedsIdAndSecret() {
        setPlain(QStringLiteral("agent_id"), QStringLiteral("agent-7"));
        QCOMPARE(test::awaitBounded(_storage->load()), std::nullopt);

        auto settings = plain();
        settings->remove(QStringLiteral("agent_id"));
        settings->sync();
        _secure->setValue(QStringLiteral("agent_secret"), kSecret);
        const qsizetype callsBefore = _secure->calls().size();
        QCOMPARE(test::awaitBounded(_storage->load()), std::nullopt);
        // Without an agent id there is nothing to ask the secure store for.
        QCOMPARE(_secure->calls().size(), callsBefore);
    }

    // The failing secure-store write makes save throw, yet agent_id has already been written. The
    // plain keys go first and the secret after.
    void saveStoresTheSecretAfterThePlainKeys() {
        setPlain(QStringLiteral("agent_secret__dev_fallback"), QStringLiteral("old-plain-secret"));
        setPlain(QStringLiteral("printer_ip"), QStringLiteral("10.0.0.1"));
        setPlain(QStringLiteral("last_pairing_key"), QStringLiteral("PK-OLD"));
        const AgentConfig config =
            AgentConfig({.agentId = QStringLiteral("agent-8"), .agentSecret = kSecret});

        _secure->setFailing(Operation::write);
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, test::awaitBounded(_storage->save(config)));
        QCOMPARE(plain()->value(QStringLiteral("agent_id")).toString(), QStringLiteral("agent-8"));
        // The older forms go only once the secret is safe.
        QVERIFY(plain()->contains(QStringLiteral("agent_secret__dev_fallback")));
        QVERIFY(plain()->contains(QStringLiteral("printer_ip")));

        _secure->setFailing(Operation::write, false);
        test::awaitBounded(_storage->save(config));
        QVERIFY(!plain()->contains(QStringLiteral("agent_secret__dev_fallback")));
        QVERIFY(!plain()->contains(QStringLiteral("printer_ip")));
        // An empty pairing key leaves the last one for the pairing screen.
        QCOMPARE(test::awaitBounded(_storage->load(settings::lastPairingKey)),
                 std::optional<QString>(QStringLiteral("PK-OLD")));
    }

    // Fills every kind of stored value, then checks what survives clear. In the file, the server
    // address, pairing key, cashier and kiosk flags, brand, POS base URL and
    // app_auto_update_attempt_v1 remain; that last key is one clear does not touch. In the secure
    // store, the LAN config, ingest token and offline_staff_pins_v1 remain. The agent id,
    // bindings, caches, cash machine config, older keys, agent secret and cash machine password
    // go.
    void clearForgetsThePairingOnly() {
        test::awaitBounded(_storage->save(pairedConfig()));
        test::awaitBounded(
            _storage->saveCashMachineConfig(CashMachineConfig({.host = QStringLiteral("10.0.0.9"),
                                                               .username = QStringLiteral("op"),
                                                               .password = QStringLiteral("cash-pw")})));
        test::awaitBounded(_storage->save(settings::venueSnapshot, Json::array({bindingJson})));
        test::awaitBounded(
            _storage->save(settings::devicePrinters, Json::parse(R"([{"printer_key":"10.0.0.8:9100"}])")));
        test::awaitBounded(_storage->save(settings::printRoutingConfig, Json::parse(R"({"version":3})")));
        test::awaitBounded(_storage->save(settings::platformBrand, Json::parse(R"({"name":"Vostrel"})")));
        test::awaitBounded(_storage->save(settings::kioskEnabled, true));
        test::awaitBounded(_storage->save(settings::posBaseUrl, QStringLiteral("https://pos.example")));
        test::awaitBounded(_storage->saveLanSyncConfig(
            LanSyncConfig({.token = QStringLiteral("t"), .deviceId = QStringLiteral("d")})));
        const QString token = test::awaitBounded(_storage->loadOrCreateLocalIngestToken());
        // The older keys are seeded after the saves, so clear must remove them itself rather than
        // rely on save having done so.
        for (const char* older :
             {"agent_secret__dev_fallback", "cash_machine_password__dev_fallback", "service_area_id",
              "service_area_name", "printer_ip", "printer_port", "paper_width"}) {
            setPlain(QString::fromLatin1(older), QStringLiteral("x"));
        }
        setPlain(QStringLiteral("app_auto_update_attempt_v1"), QStringLiteral("{}"));
        _secure->setValue(QStringLiteral("offline_staff_pins_v1"), QStringLiteral("vault"));

        test::awaitBounded(_storage->clear());

        QCOMPARE(plainKeys(),
                 (QStringList{QStringLiteral("app_auto_update_attempt_v1"),
                              QStringLiteral("cashier_stations_enabled"), QStringLiteral("kiosk_enabled"),
                              QStringLiteral("last_pairing_key"), QStringLiteral("platform_brand_v1"),
                              QStringLiteral("pos_base_url"), QStringLiteral("server_url")}));
        QCOMPARE(_secure->keys(),
                 (QStringList{QStringLiteral("lan_sync_config"), QStringLiteral("local_ingest_token"),
                              QStringLiteral("offline_staff_pins_v1")}));
        // After clear nothing is paired any more, yet the ingest token is still the one created
        // before.
        QCOMPARE(test::awaitBounded(_storage->load()), std::nullopt);
        QCOMPARE(test::awaitBounded(_storage->loadOrCreateLocalIngestToken()), token);
        const QStringList calls = _secure->calls();
        // The agent secret must be removed before the cash machine password.
        QVERIFY(calls.indexOf(QStringLiteral("remove agent_secret")) <
                calls.indexOf(QStringLiteral("remove cash_machine_password")));
    }

    // Each row pairs one storage operation with the secure-store operation made to fail. drop
    // awaits a task that has a result and discards it, so every operation fits the one Task<>
    // column. "remove LAN" saves nullopt, which removes the entry. "create ingest token" fails on
    // write because the empty store holds no token yet.
    void secureStoreErrorsReachTheCaller_data() {
        QTest::addColumn<StorageOperation>("operation");
        QTest::addColumn<Operation>("failing");
        using Run = StorageOperation;
        const auto drop = [](auto task) -> QCoro::Task<> {
            co_await std::move(task);
        };

        QTest::newRow("load") << Run([=](ConfigStorage& s) { return drop(s.load()); }) << Operation::read;
        QTest::newRow("save") << Run([](ConfigStorage& s) { return s.save(pairedConfig()); })
                              << Operation::write;
        QTest::newRow("clear") << Run([](ConfigStorage& s) { return s.clear(); }) << Operation::remove;
        QTest::newRow("load cash machine")
            << Run([=](ConfigStorage& s) { return drop(s.loadCashMachineConfig()); }) << Operation::read;
        QTest::newRow("save cash machine")
            << Run([](ConfigStorage& s) { return s.saveCashMachineConfig(CashMachineConfig({})); })
            << Operation::write;
        QTest::newRow("forget cash machine")
            << Run([](ConfigStorage& s) { return s.forgetCashMachineConfig(); }) << Operation::remove;
        QTest::newRow("load LAN") << Run([=](ConfigStorage& s) { return drop(s.loadLanSyncConfig()); })
                                  << Operation::read;
        QTest::newRow("save LAN") << Run([](ConfigStorage& s) {
            return s.saveLanSyncConfig(
                LanSyncConfig({.token = QStringLiteral("t"), .deviceId = QStringLiteral("d")}));
        }) << Operation::write;
        QTest::newRow("remove LAN") << Run([](ConfigStorage& s) { return s.saveLanSyncConfig(std::nullopt); })
                                    << Operation::remove;
        QTest::newRow("create ingest token")
            << Run([=](ConfigStorage& s) { return drop(s.loadOrCreateLocalIngestToken()); })
            << Operation::write;
    }

    void secureStoreErrorsReachTheCaller() {
        QFETCH(StorageOperation, operation);
        QFETCH(Operation, failing);
        // The agent id and the stored cash machine config let the load rows get as far as the
        // secure store. Without an id, load asks the secure store nothing, as loadNeedsIdAndSecret
        // shows.
        setPlain(QStringLiteral("agent_id"), QStringLiteral("agent-7"));
        setPlain(QStringLiteral("cash_machine_config_v1"), QStringLiteral(R"({"host":"h"})"));
        _secure->setFailing(failing);
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, test::awaitBounded(operation(*_storage)));
    }

    void unwritableSettingsFileIsReported() {
        // A directory cannot be created under a plain file, not even by root.
        QFile blocker(_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ConfigStorage broken(
            std::make_unique<QSettings>(_dir->filePath(QStringLiteral("blocker/settings.ini")),
                                        QSettings::IniFormat),
            _secure);
        // Both a single value and a whole config report the unwritable file as
        // ConfigStorageException.
        QVERIFY_THROWS_EXCEPTION(ConfigStorageException,
                                 test::awaitBounded(broken.save(settings::kioskEnabled, true)));
        QVERIFY_THROWS_EXCEPTION(ConfigStorageException, test::awaitBounded(broken.save(pairedConfig())));
        // Nothing reaches the secure store once the plain half has failed.
        QVERIFY(!_secure->value(QStringLiteral("agent_secret")).has_value());
    }

    // The stored text of one key and what the matching load gives, written as JSON ("none" when
    // the load gives none).
    void damagedValuesFallBack_data() {
        // The fourth column is the one warning line expected; an empty warning means no warning
        // line may be logged at all.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("warning");
        const auto row = [](const char* name, const char* key, const char* stored, const char* loaded,
                            const char* warning) {
            QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(stored)
                                << QString::fromUtf8(loaded) << QString::fromUtf8(warning);
        };
        const char* bindings = "Failed to decode printer bindings — resetting to empty list";
        const char* strings = "Failed to decode string list — ignoring";
        const char* cash = "Failed to decode cash machine config — ignoring";
        const char* brand = "Failed to decode cached brand — ignoring cache";
        const char* snapshot = "Failed to decode venue snapshot — ignoring cache";
        const char* devices = "Failed to decode the device printer cache — ignoring it";
        const char* routing = "Failed to decode the print routing cache — ignoring it";

        // Bindings text that is not JSON, or not a list, resets to an empty list with a warning.
        // Empty text reads as an empty list without one.
        row("bindings not JSON", "printer_bindings_v2", "[{", "[]", bindings);
        row("bindings not a list", "printer_bindings_v2", R"({"id":"b1"})", "[]", bindings);
        row("bindings empty text", "printer_bindings_v2", "", "[]", "");
        row("image list not JSON", "secondary_image_urls", "https://cdn/a.png", "[]", strings);
        // Strings are kept, empty strings and null are dropped, and the number 7 becomes the text
        // "7", all without a warning.
        row("image list elements as text, empty ones dropped", "secondary_image_urls",
            "[\"https://cdn/a.png\",\"\",7,null]", "[\"https://cdn/a.png\",\"7\"]", "");
        // A damaged cash machine config reads as none, with a warning unless the text is empty.
        row("cash machine not an object", "cash_machine_config_v1", "[1]", "none", cash);
        row("cash machine not JSON", "cash_machine_config_v1", "host=1", "none", cash);
        row("cash machine empty text", "cash_machine_config_v1", "", "none", "");
        row("brand not JSON", "platform_brand_v1", "{name", "none", brand);
        row("brand not an object", "platform_brand_v1", R"(["Vostrel"])", "none", brand);
        // A valid brand object passes through unchanged and logs nothing.
        row("brand", "platform_brand_v1", R"({"name":"Vostrel"})", R"({"name":"Vostrel"})", "");
        row("venue snapshot not a list", "venue_printer_snapshot_v1", "{}", "[]", snapshot);
        row("device printers not JSON", "venue_device_printers_v1", "[", "[]", devices);
        // Device printer entries that are not objects are skipped without a warning, and the
        // objects keep their order.
        row("device printers that are not objects skipped", "venue_device_printers_v1",
            R"([{"a":1},2,"x",null,{"b":2}])", R"([{"a":1},{"b":2}])", "");
        row("print routing not an object", "print_routing_config_v1", "[]", "none", routing);
        row("print routing empty text", "print_routing_config_v1", "", "none", "");
        // An unreadable interval falls back to 6 and an unknown display mode to "off", both
        // silently.
        row("odd slide interval", "secondary_slide_interval", "soon", "6", "");
        row("unknown display mode", "secondary_display_mode", "hologram", R"("off")", "");
    }

    void damagedValuesFallBack() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        QFETCH(QString, warning);
        // A valid id and secret make load succeed, so value() cannot throw and each row tests only
        // its own key.
        setPlain(QStringLiteral("agent_id"), QStringLiteral("agent-7"));
        _secure->setValue(QStringLiteral("agent_secret"), kSecret);
        setPlain(key, stored);

        const auto orNone = [](const auto& value) {
            return value.has_value() ? QString::fromStdString(value->dump()) : QStringLiteral("none");
        };
        const AgentConfig config = test::awaitBounded(_storage->load()).value();
        // Each loader turns what the storage returns for one key into JSON text, in the form of
        // the row's loaded column. The cash machine, brand, snapshot, device printer and routing
        // loaders make their own load calls, so their warnings come from those calls.
        const QHash<QString, std::function<QString()>> loaders{
            {QStringLiteral("printer_bindings_v2"),
             [&] {
                 Json list = Json::array();
                 for (const PrinterBinding& b : config.bindings()) {
                     list.push_back(b.toJson());
                 }
                 return QString::fromStdString(list.dump());
             }},
            {QStringLiteral("secondary_image_urls"),
             [&] {
                 Json list = Json::array();
                 for (const QString& url : config.secondaryImageUrls()) {
                     list.push_back(url.toStdString());
                 }
                 return QString::fromStdString(list.dump());
             }},
            {QStringLiteral("secondary_slide_interval"),
             [&] {
                 return QString::number(config.secondarySlideIntervalSeconds());
             }},
            {QStringLiteral("secondary_display_mode"),
             [&]() -> QString {
                 return u'"' + wireString(config.secondaryDisplayMode()) + u'"';
             }},
            {QStringLiteral("cash_machine_config_v1"),
             [&] {
                 const auto cash = test::awaitBounded(_storage->loadCashMachineConfig());
                 return cash.has_value() ? QString::fromStdString(cash->toJson().dump())
                                         : QStringLiteral("none");
             }},
            {QStringLiteral("platform_brand_v1"),
             [&] {
                 return orNone(test::awaitBounded(_storage->load(settings::platformBrand)));
             }},
            {QStringLiteral("venue_printer_snapshot_v1"),
             [&] {
                 return QString::fromStdString(
                     test::awaitBounded(_storage->load(settings::venueSnapshot)).dump());
             }},
            {QStringLiteral("venue_device_printers_v1"),
             [&] {
                 return QString::fromStdString(
                     test::awaitBounded(_storage->load(settings::devicePrinters)).dump());
             }},
            {QStringLiteral("print_routing_config_v1"),
             [&] {
                 return orNone(test::awaitBounded(_storage->load(settings::printRoutingConfig)));
             }},
        };
        // A row naming a key with no loader fails here instead of calling an empty function.
        QVERIFY(loaders.contains(key));
        QCOMPARE(loaders.value(key)(), loaded);
        const QStringList warnings = loggedWarningLines();
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            // The expected warning must appear exactly once; other warning lines in the same run
            // are not checked.
            QCOMPARE(warnings.count(warning), 1);
        }
    }

    // One unreadable entry costs only itself, so the next save does not erase the other printers.
    void oneDamagedBindingIsDroppedAlone() {
        // Five entries. b1 and b2 are valid. bad1 has no service_area_id, bad2's printer is a
        // string rather than an object, and the last entry is not an object at all. Each of the
        // three bad ones is expected to be dropped with its own warning.
        Json stored = Json::array();
        stored.push_back(bindingJson);
        stored.push_back(Json::parse(R"({"id":"bad1","printer":{}})"));
        stored.push_back(Json::parse(R"({"id":"b2","service_area_id":"43","printer":{"ip":"10.0.0.6"}})"));
        stored.push_back(Json::parse(R"({"id":"bad2","service_area_id":"44","printer":"10.0.0.7"})"));
        stored.push_back(Json::parse(R"("not a binding")"));
        setPlain(QStringLiteral("agent_id"), QStringLiteral("agent-7"));
        setPlain(QStringLiteral("printer_bindings_v2"), QString::fromStdString(stored.dump()));
        _secure->setValue(QStringLiteral("agent_secret"), kSecret);

        const AgentConfig loaded = test::awaitBounded(_storage->load()).value();
        const QStringList warnings = loggedWarningLines();
        // The log says what happened to the list: three entries dropped, two kept, not "reset".
        QCOMPARE(warnings.count(QStringLiteral("Dropped 3 damaged printer bindings, kept 2")), 1);
        QVERIFY(!warnings.contains(
            QStringLiteral("Failed to decode printer bindings — resetting to empty list")));
        QVERIFY(warnings.contains(QStringLiteral("printer binding has no \"service_area_id\" text")));
        QVERIFY(warnings.contains(QStringLiteral("printer binding has no \"printer\" object")));
        QVERIFY(warnings.contains(QStringLiteral("printer binding is not a JSON object")));
        QCOMPARE(loaded.bindings().size(), 2);
        QCOMPARE(loaded.bindings().at(0).id(), QStringLiteral("b1"));
        QCOMPARE(loaded.bindings().at(1).id(), QStringLiteral("b2"));

        // Saving the loaded config and loading it again gives the same two bindings.
        test::awaitBounded(_storage->save(loaded));
        const AgentConfig reloaded = test::awaitBounded(_storage->load()).value();
        QCOMPARE(reloaded.bindings(), loaded.bindings());
    }

    // The whole LAN config, token and crew tokens included, goes to the secure store. Both tokens
    // contain "secret", so the file's bytes must not. Saving nullopt removes the secure entry, and
    // later loads give none.
    void lanConfigLivesInTheSecureStore() {
        QCOMPARE(test::awaitBounded(_storage->loadLanSyncConfig()), std::nullopt);
        const LanSyncConfig config({.role = LanRole::captain,
                                    .token = QStringLiteral("lan-token-secret"),
                                    .crewTokens = {{QStringLiteral("d2"), QStringLiteral("crew-secret")}},
                                    .deviceId = QStringLiteral("d1")});
        test::awaitBounded(_storage->saveLanSyncConfig(config));
        QCOMPARE(test::awaitBounded(_storage->loadLanSyncConfig()), std::optional<LanSyncConfig>(config));
        QVERIFY(!plainFileBytes().contains("secret"));

        test::awaitBounded(_storage->saveLanSyncConfig(std::nullopt));
        QVERIFY(!_secure->value(QStringLiteral("lan_sync_config")).has_value());
        QCOMPARE(test::awaitBounded(_storage->loadLanSyncConfig()), std::nullopt);
    }

    // Each damaged form, from empty text to a token that is not text, reads as no LAN config
    // rather than as an error.
    void damagedLanConfigReadsAsNone_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("not JSON") << "role=captain";
        QTest::newRow("not an object") << R"(["captain"])";
        QTest::newRow("token not text") << R"({"token":5,"device_id":"d1"})";
    }

    void damagedLanConfigReadsAsNone() {
        QFETCH(QString, stored);
        _secure->setValue(QStringLiteral("lan_sync_config"), stored);
        QCOMPARE(test::awaitBounded(_storage->loadLanSyncConfig()), std::nullopt);
    }

    void plainSecretsOfEarlierInstallsMoveToTheSecureStore() {
        // Plain copies in the settings file, as an earlier install kept them.
        const QString lan = QStringLiteral(R"({"role":"crew","token":"lan-secret","device_id":"d1"})");
        const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
        setPlain(QStringLiteral("lan_sync_config"), lan);
        setPlain(QStringLiteral("local_ingest_token"), token);

        // Until the secure store takes them, the plain copies stay: nothing is lost.
        _secure->setFailing(Operation::write);
        // With writes failing, both loads throw instead of returning the plain values.
        QVERIFY_THROWS_EXCEPTION(SecureStoreException, test::awaitBounded(_storage->loadLanSyncConfig()));
        QVERIFY_THROWS_EXCEPTION(SecureStoreException,
                                 test::awaitBounded(_storage->loadOrCreateLocalIngestToken()));
        QVERIFY(plain()->contains(QStringLiteral("lan_sync_config")));
        QVERIFY(plain()->contains(QStringLiteral("local_ingest_token")));

        _secure->setFailing(Operation::write, false);
        // Once writes work, each load returns the plain value, copies its exact text into the
        // secure store and removes the plain key.
        const auto loadedLan = test::awaitBounded(_storage->loadLanSyncConfig());
        QVERIFY(loadedLan.has_value());
        QCOMPARE(loadedLan->token(), QStringLiteral("lan-secret"));
        QCOMPARE(test::awaitBounded(_storage->loadOrCreateLocalIngestToken()), token);
        QCOMPARE(_secure->value(QStringLiteral("lan_sync_config")), std::optional<QString>(lan));
        QCOMPARE(_secure->value(QStringLiteral("local_ingest_token")), std::optional<QString>(token));
        QVERIFY(!plain()->contains(QStringLiteral("lan_sync_config")));
        QVERIFY(!plain()->contains(QStringLiteral("local_ingest_token")));
    }

    // When both exist, the secure value wins, and the leftover plain copy is removed by that same
    // load.
    void plainCopyLeftBesideASecureValueIsRemoved() {
        _secure->setValue(QStringLiteral("local_ingest_token"), QStringLiteral("secure-token"));
        setPlain(QStringLiteral("local_ingest_token"), QStringLiteral("plain-token"));
        QCOMPARE(test::awaitBounded(_storage->loadOrCreateLocalIngestToken()),
                 QStringLiteral("secure-token"));
        QVERIFY(!plain()->contains(QStringLiteral("local_ingest_token")));
    }

    // Saving nullopt deletes the plain copy too, so the next load cannot move the old config back
    // into the secure store.
    void removedLanConfigDoesNotComeBackFromAPlainCopy() {
        setPlain(QStringLiteral("lan_sync_config"), QStringLiteral(R"({"token":"old","device_id":"d1"})"));
        test::awaitBounded(_storage->saveLanSyncConfig(std::nullopt));
        QCOMPARE(test::awaitBounded(_storage->loadLanSyncConfig()), std::nullopt);
        QVERIFY(!plain()->contains(QStringLiteral("lan_sync_config")));
    }

    // An empty stored token counts as none, so a new one is made: 48 lower-case hex digits. It is
    // written to the secure store, and a fresh storage returns it unchanged.
    void ingestTokenIsCreatedOnceAndKept() {
        _secure->setValue(QStringLiteral("local_ingest_token"), QString());
        const QString token = test::awaitBounded(_storage->loadOrCreateLocalIngestToken());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{48}$")).match(token).hasMatch(),
                 qPrintable(token));
        QCOMPARE(_secure->value(QStringLiteral("local_ingest_token")), std::optional<QString>(token));
        QCOMPARE(test::awaitBounded(ConfigStorage(plain(), _secure).loadOrCreateLocalIngestToken()), token);
    }

    // Both calls are made before either is awaited, so both may find no token. They must still
    // agree, and the token in the secure store must be that same one.
    void concurrentFirstCallsAgreeOnOneToken() {
        auto first = _storage->loadOrCreateLocalIngestToken();
        auto second = _storage->loadOrCreateLocalIngestToken();
        const QString a = test::awaitBounded(std::move(first));
        const QString b = test::awaitBounded(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(_secure->value(QStringLiteral("local_ingest_token")), std::optional<QString>(a));
    }

    // With nothing stored, the config loads as none. The saved password goes to the secure store,
    // not the file, and saving also removes the older plain password key.
    void cashMachineConfigAndPassword() {
        QCOMPARE(test::awaitBounded(_storage->loadCashMachineConfig()), std::nullopt);
        setPlain(QStringLiteral("cash_machine_password__dev_fallback"), QStringLiteral("old-pw"));
        const CashMachineConfig config({.host = QStringLiteral("10.0.0.9"),
                                        .port = 8443,
                                        .username = QStringLiteral("op"),
                                        .password = QStringLiteral("cash-machine-pw"),
                                        .smallestDispensableFaceValue = 1000});
        test::awaitBounded(_storage->saveCashMachineConfig(config));
        QCOMPARE(test::awaitBounded(_storage->loadCashMachineConfig()),
                 std::optional<CashMachineConfig>(config));
        QVERIFY(!plainFileBytes().contains("cash-machine-pw"));
        QVERIFY(!plain()->contains(QStringLiteral("cash_machine_password__dev_fallback")));

        // A password the secure store no longer holds reads as empty.
        test::awaitBounded(_secure->remove(QStringLiteral("cash_machine_password")));
        QCOMPARE(test::awaitBounded(_storage->loadCashMachineConfig())->password(), QString());

        // Forgetting removes the config key from the file, and later loads give none.
        test::awaitBounded(_storage->forgetCashMachineConfig());
        QCOMPARE(test::awaitBounded(_storage->loadCashMachineConfig()), std::nullopt);
        QVERIFY(!plain()->contains(QStringLiteral("cash_machine_config_v1")));
    }

    // Four flags default to false and windowsKeepRunning to true.
    void flagsAndTheirDefaults() {
        QCOMPARE(test::awaitBounded(_storage->load(settings::localIngestLanEnabled)), false);
        QCOMPARE(test::awaitBounded(_storage->load(settings::kioskEnabled)), false);
        QCOMPARE(test::awaitBounded(_storage->load(settings::cashMachineTestEnabled)), false);
        QCOMPARE(test::awaitBounded(_storage->load(settings::selfOrderKioskMode)), false);
        QCOMPARE(test::awaitBounded(_storage->load(settings::windowsKeepRunning)), true);

        test::awaitBounded(_storage->save(settings::localIngestLanEnabled, true));
        test::awaitBounded(_storage->save(settings::kioskEnabled, true));
        test::awaitBounded(_storage->save(settings::cashMachineTestEnabled, true));
        test::awaitBounded(_storage->save(settings::selfOrderKioskMode, true));
        test::awaitBounded(_storage->save(settings::windowsKeepRunning, false));
        // A fresh start reads the file, where an INI store keeps booleans as text.
        ConfigStorage next(plain(), _secure);
        QCOMPARE(test::awaitBounded(next.load(settings::localIngestLanEnabled)), true);
        QCOMPARE(test::awaitBounded(next.load(settings::kioskEnabled)), true);
        QCOMPARE(test::awaitBounded(next.load(settings::cashMachineTestEnabled)), true);
        QCOMPARE(test::awaitBounded(next.load(settings::selfOrderKioskMode)), true);
        QCOMPARE(test::awaitBounded(next.load(settings::windowsKeepRunning)), false);

        // Stored text that is not a boolean falls back to the default, true here, while the text
        // "false" reads as false.
        setPlain(QStringLiteral("windows_keep_running"), QStringLiteral("perhaps"));
        QCOMPARE(test::awaitBounded(_storage->load(settings::windowsKeepRunning)), true);
        setPlain(QStringLiteral("kiosk_enabled"), QStringLiteral("false"));
        QCOMPARE(test::awaitBounded(_storage->load(settings::kioskEnabled)), false);
    }

    // The POS base URL is trimmed of surrounding spaces but keeps its trailing "/". Blank text
    // removes the key, so the default returns. The venue code is trimmed and lower-cased, "
    // VR-Cafe " becoming "vr-cafe", and empty text removes it.
    void posAddresses() {
        QCOMPARE(test::awaitBounded(_storage->load(settings::posBaseUrl)), defaultPosBaseUrl());
        test::awaitBounded(_storage->save(settings::posBaseUrl, QStringLiteral("  https://pos.example/  ")));
        QCOMPARE(test::awaitBounded(_storage->load(settings::posBaseUrl)),
                 QStringLiteral("https://pos.example/"));
        test::awaitBounded(_storage->save(settings::posBaseUrl, QStringLiteral("   ")));
        QVERIFY(!plain()->contains(QStringLiteral("pos_base_url")));
        QCOMPARE(test::awaitBounded(_storage->load(settings::posBaseUrl)), defaultPosBaseUrl());

        QCOMPARE(test::awaitBounded(_storage->load(settings::posVenueCode)), std::nullopt);
        test::awaitBounded(_storage->save(settings::posVenueCode, QStringLiteral(" VR-Cafe ")));
        QCOMPARE(test::awaitBounded(_storage->load(settings::posVenueCode)),
                 std::optional<QString>(QStringLiteral("vr-cafe")));
        test::awaitBounded(_storage->save(settings::posVenueCode, QString()));
        QVERIFY(!plain()->contains(QStringLiteral("pos_venue_code")));

        // For the standalone POS URL, an empty string and nullopt both remove the key. An empty
        // value stored in the file loads as none.
        test::awaitBounded(
            _storage->save(settings::standalonePosUrl, QStringLiteral("https://pos.vostrel.id/cafe/pos")));
        QCOMPARE(test::awaitBounded(_storage->load(settings::standalonePosUrl)),
                 std::optional<QString>(QStringLiteral("https://pos.vostrel.id/cafe/pos")));
        test::awaitBounded(_storage->save(settings::standalonePosUrl, QString()));
        QVERIFY(!plain()->contains(QStringLiteral("standalone_pos_url")));
        test::awaitBounded(
            _storage->save(settings::standalonePosUrl, QStringLiteral("https://pos.vostrel.id/cafe/pos")));
        test::awaitBounded(_storage->save(settings::standalonePosUrl, std::nullopt));
        QVERIFY(!plain()->contains(QStringLiteral("standalone_pos_url")));
        setPlain(QStringLiteral("standalone_pos_url"), QString());
        QCOMPARE(test::awaitBounded(_storage->load(settings::standalonePosUrl)), std::nullopt);
    }

    void cachesRoundTripAndRoutingCanBeRemoved() {
        const Json routing = Json::parse(R"({"version":3,"routes":[{"area":"42","z":1,"a":2}]})");
        // The routing config round-trips unchanged, and saving nullopt removes its key.
        test::awaitBounded(_storage->save(settings::printRoutingConfig, routing));
        QCOMPARE(test::awaitBounded(_storage->load(settings::printRoutingConfig)),
                 std::optional<Json>(routing));
        test::awaitBounded(_storage->save(settings::printRoutingConfig, std::nullopt));
        QVERIFY(!plain()->contains(QStringLiteral("print_routing_config_v1")));

        const Json snapshot = Json::array({bindingJson});
        test::awaitBounded(_storage->save(settings::venueSnapshot, snapshot));
        QCOMPARE(test::awaitBounded(_storage->load(settings::venueSnapshot)), snapshot);
        // Nothing was stored for device printers, so they load as an empty array.
        QCOMPARE(test::awaitBounded(_storage->load(settings::devicePrinters)), Json::array());
    }

    // The stored map is written into the file before loading, and with nothing stored the handle
    // sits at x 0 and y 0.85. The older form maps "on right" to x 1 or 0 and its top fraction to
    // y, clamped so 1.4 gives 1.0. Text values such as "0.25" are read as numbers.
    void kioskHandlePosition_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("nothing stored") << QVariantMap{} << 0.0 << 0.85;
        QTest::newRow("older form on the right, clamped")
            << QVariantMap{{QStringLiteral("kiosk_handle_on_right"), true},
                           {QStringLiteral("kiosk_handle_top_fraction"), 1.4}}
            << 1.0 << 1.0;
        QTest::newRow("older form as text")
            << QVariantMap{{QStringLiteral("kiosk_handle_on_right"), QStringLiteral("false")},
                           {QStringLiteral("kiosk_handle_top_fraction"), QStringLiteral("0.25")}}
            << 0.0 << 0.25;
        // The new form wins only when both x and y are present and readable; -0.5 clamps to 0.
        // With x alone, the older form applies: right side, default y 0.85. An unreadable x such
        // as "nan", with no older keys, leaves the default.
        QTest::newRow("new form clamped, older form ignored")
            << QVariantMap{{QStringLiteral("kiosk_handle_x_fraction"), -0.5},
                           {QStringLiteral("kiosk_handle_y_fraction"), 0.3},
                           {QStringLiteral("kiosk_handle_on_right"), true}}
            << 0.0 << 0.3;
        QTest::newRow("only half of the new form")
            << QVariantMap{{QStringLiteral("kiosk_handle_x_fraction"), 0.5},
                           {QStringLiteral("kiosk_handle_on_right"), true}}
            << 1.0 << 0.85;
        QTest::newRow("new form unreadable")
            << QVariantMap{{QStringLiteral("kiosk_handle_x_fraction"), QStringLiteral("nan")},
                           {QStringLiteral("kiosk_handle_y_fraction"), 0.5}}
            << 0.0 << 0.85;
    }

    void kioskHandlePosition() {
        QFETCH(QVariantMap, stored);
        QFETCH(double, x);
        QFETCH(double, y);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            setPlain(it.key(), it.value());
        }
        // A fresh storage over the file, so values seeded with setPlain are read as the next start
        // would read them.
        QCOMPARE(test::awaitBounded(ConfigStorage(plain(), _secure).loadKioskHandlePosition()),
                 (KioskHandlePosition{x, y}));
    }

    // Saving clamps each fraction into 0 to 1, so 1.7 becomes 1.0 and -2.0 becomes 0.0. The second
    // save and load use the same storage.
    void kioskHandlePositionIsSavedClamped() {
        test::awaitBounded(_storage->saveKioskHandlePosition(1.7, -2.0));
        QCOMPARE(test::awaitBounded(ConfigStorage(plain(), _secure).loadKioskHandlePosition()),
                 (KioskHandlePosition{1.0, 0.0}));
        test::awaitBounded(_storage->saveKioskHandlePosition(0.25, 0.75));
        QCOMPARE(test::awaitBounded(_storage->loadKioskHandlePosition()), (KioskHandlePosition{0.25, 0.75}));
    }
};

QTEST_GUILESS_MAIN(TestConfigStorage)
#include "tst_config_storage.moc"
