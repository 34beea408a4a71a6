#include "config/config_storage.h"

#include "config/default_urls.h"
#include "config/keychain_secure_store.h"
#include "config/secure_random.h"
#include "config/secure_store.h"
#include "shared/app_identity.h"
#include "shared/json_fields.h"
#include "shared/logger.h"

#include <QtCore/QObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>

namespace vostrel {

// Lets one first call of loadOrCreateLocalIngestToken create the token while later callers wait,
// so no caller is handed a token that another call then overwrites.
class IngestTokenGate : public QObject {
    Q_OBJECT

public:
    bool busy = false;

Q_SIGNALS:
    void released();
};

namespace {

using Json = nlohmann::ordered_json;

namespace key {
constexpr auto agentId = "agent_id";
constexpr auto agentSecret = "agent_secret";
constexpr auto serverUrl = "server_url";
constexpr auto pairingKey = "pairing_key";
constexpr auto lastPairingKey = "last_pairing_key";
constexpr auto venueId = "venue_id";
constexpr auto venueName = "venue_name";
constexpr auto deviceName = "device_name";
constexpr auto printerBindings = "printer_bindings_v2";
constexpr auto customerDisplayUrl = "customer_display_url";
constexpr auto venueSlug = "venue_slug";
constexpr auto secondaryDisplayMode = "secondary_display_mode";
constexpr auto secondaryImageUrls = "secondary_image_urls";
constexpr auto venueSecondaryImageUrls = "venue_secondary_image_urls";
constexpr auto secondarySlideTransition = "secondary_slide_transition";
constexpr auto secondarySlideInterval = "secondary_slide_interval";
constexpr auto cashierStationsEnabled = "cashier_stations_enabled";
constexpr auto localIngestLanEnabled = "local_ingest_lan_enabled";
constexpr auto kioskEnabled = "kiosk_enabled";
constexpr auto cashMachineTestEnabled = "cash_machine_test_enabled";
constexpr auto selfOrderKioskMode = "self_order_kiosk_mode";
constexpr auto standalonePosUrl = "standalone_pos_url";
constexpr auto posBaseUrl = "pos_base_url";
constexpr auto posVenueCode = "pos_venue_code";
constexpr auto windowsKeepRunning = "windows_keep_running";
constexpr auto platformBrand = "platform_brand_v1";
constexpr auto lanSyncConfig = "lan_sync_config";
constexpr auto cashMachineConfig = "cash_machine_config_v1";
constexpr auto cashMachinePassword = "cash_machine_password";
constexpr auto venueSnapshot = "venue_printer_snapshot_v1";
constexpr auto devicePrinters = "venue_device_printers_v1";
constexpr auto printRoutingConfig = "print_routing_config_v1";
constexpr auto kioskHandleX = "kiosk_handle_x_fraction";
constexpr auto kioskHandleY = "kiosk_handle_y_fraction";
constexpr auto kioskHandleTop = "kiosk_handle_top_fraction";
constexpr auto kioskHandleOnRight = "kiosk_handle_on_right";
constexpr auto localIngestToken = "local_ingest_token";
// Plain copies of secure values and the single-printer form of earlier installs: deleted, never read.
constexpr auto agentSecretDevFallback = "agent_secret__dev_fallback";
constexpr auto cashMachinePasswordDevFallback = "cash_machine_password__dev_fallback";
constexpr const char* singlePrinterKeys[] = {"service_area_id", "service_area_name", "printer_ip",
                                             "printer_port", "paper_width"};
} // namespace key

QString k(const char* name) {
    return QString::fromLatin1(name);
}

// Everything an operation works with, copied into it so that it never reaches back into the
// ConfigStorage after a suspension.
struct Stores {
    std::shared_ptr<QSettings> plain;
    std::shared_ptr<SecureStore> secure;
};

// Writes the pending plain changes to disk; a write that did not reach the disk must not be
// reported as saved. QSettings keeps its first error, so once broken it stays reported as broken.
void commit(QSettings& plain) {
    plain.sync();
    if (plain.status() != QSettings::NoError) {
        throw ConfigStorageException(QStringLiteral("Could not save the settings of this PC"));
    }
}

std::optional<QString> readText(const QSettings& plain, const char* name) {
    const QVariant value = plain.value(k(name));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

// An empty or blank stored text reads as absent.
std::optional<QString> readNonEmptyText(const QSettings& plain, const char* name) {
    std::optional<QString> value = readText(plain, name);
    if (!value.has_value() || value->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value;
}

// A plain INI file gives back text: "true" and "false" are read as well as real booleans.
bool readBool(const QSettings& plain, const char* name, bool fallback) {
    const QVariant value = plain.value(k(name));
    if (!value.isValid()) {
        return fallback;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return fallback;
}

std::optional<int> readInt(const QSettings& plain, const char* name) {
    const QVariant value = plain.value(k(name));
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<double> readDouble(const QSettings& plain, const char* name) {
    const QVariant value = plain.value(k(name));
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

double clampFraction(double value) {
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

void writeJson(QSettings& plain, const char* name, const Json& value) {
    plain.setValue(k(name), QString::fromStdString(value.dump()));
}

enum class JsonShape { object, array };

// The JSON value stored under name when it has the expected shape. Absent or empty text is none
// without a word; anything else that does not fit is logged with warning and is none.
std::optional<Json> readJson(const QSettings& plain, const char* name, JsonShape shape,
                             const QString& warning) {
    const std::optional<QString> text = readText(plain, name);
    if (!text.has_value() || text->isEmpty()) {
        return std::nullopt;
    }
    Json value;
    try {
        value = Json::parse(text->toStdString());
    } catch (const Json::exception& error) {
        logWarning(warning, error);
        return std::nullopt;
    }
    if (shape == JsonShape::object && !value.is_object()) {
        logWarning(warning, QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    if (shape == JsonShape::array && !value.is_array()) {
        logWarning(warning, QStringLiteral("not a JSON array"));
        return std::nullopt;
    }
    return value;
}

// The stored bindings. One unreadable entry is dropped on its own: reading the whole list as
// empty would let the next save erase every printer of this PC.
QList<PrinterBinding> readBindings(const QSettings& plain) {
    const QString warning = QStringLiteral("Failed to decode printer bindings — resetting to empty list");
    QList<PrinterBinding> bindings;
    const std::optional<Json> stored = readJson(plain, key::printerBindings, JsonShape::array, warning);
    if (!stored.has_value()) {
        return bindings;
    }
    for (const Json& entry : *stored) {
        try {
            bindings.append(PrinterBinding::fromJson(entry));
        } catch (const std::exception& error) {
            logWarning(warning, error);
        }
    }
    return bindings;
}

QStringList readStringList(const QSettings& plain, const char* name) {
    QStringList list;
    const std::optional<Json> stored =
        readJson(plain, name, JsonShape::array, QStringLiteral("Failed to decode string list — ignoring"));
    if (!stored.has_value()) {
        return list;
    }
    for (const Json& element : *stored) {
        const QString text = element.is_string() ? jsonfield::toQString(element.get_ref<const std::string&>())
                             : element.is_null() ? QString()
                                                 : jsonfield::toQString(element.dump());
        if (!text.isEmpty()) {
            list.append(text);
        }
    }
    return list;
}

Json stringListJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& text : list) {
        array.push_back(jsonfield::fromText(text));
    }
    return array;
}

Json bindingsJson(const QList<PrinterBinding>& bindings) {
    Json array = Json::array();
    for (const PrinterBinding& binding : bindings) {
        array.push_back(binding.toJson());
    }
    return array;
}

// Reads a secret-bearing value. Earlier installs kept some of them in the plain store: such a value
// moves into the secure store (written there before it leaves the plain file, so a failure loses
// nothing), and a plain copy left behind by an interrupted move is removed.
QCoro::Task<std::optional<QString>> readSecretMovingPlainCopy(Stores stores, const char* name) {
    std::optional<QString> secureValue = co_await stores.secure->read(k(name));
    const bool plainHasCopy = stores.plain->contains(k(name));
    if (secureValue.has_value() && !secureValue->isEmpty()) {
        if (plainHasCopy) {
            stores.plain->remove(k(name));
            stores.plain->sync();
        }
        co_return secureValue;
    }
    if (!plainHasCopy) {
        co_return secureValue;
    }
    const QString plainValue = stores.plain->value(k(name)).toString();
    if (!plainValue.isEmpty()) {
        co_await stores.secure->write(k(name), plainValue);
    }
    stores.plain->remove(k(name));
    stores.plain->sync();
    co_return plainValue.isEmpty() ? secureValue : std::optional<QString>(plainValue);
}

// Plain copies of secrets that earlier installs kept are never read; they leave the plain file at
// the first chance rather than waiting for the next save.
void removePlainSecretCopies(QSettings& plain) {
    bool removed = false;
    for (const char* name : {key::agentSecretDevFallback, key::cashMachinePasswordDevFallback}) {
        if (plain.contains(k(name))) {
            plain.remove(k(name));
            removed = true;
        }
    }
    if (removed) {
        plain.sync();
    }
}

QCoro::Task<std::optional<AgentConfig>> loadConfig(Stores stores) {
    removePlainSecretCopies(*stores.plain);
    const std::optional<QString> agentId = readText(*stores.plain, key::agentId);
    if (!agentId.has_value()) {
        co_return std::nullopt;
    }
    const std::optional<QString> agentSecret = co_await stores.secure->read(k(key::agentSecret));
    if (!agentSecret.has_value()) {
        co_return std::nullopt;
    }
    const QSettings& plain = *stores.plain;
    co_return AgentConfig(AgentConfig::Fields{
        .agentId = *agentId,
        .agentSecret = *agentSecret,
        .serverUrl = readText(plain, key::serverUrl).value_or(QString()),
        .pairingKey = readText(plain, key::pairingKey).value_or(QString()),
        .venueId = readText(plain, key::venueId).value_or(QString()),
        .venueName = readText(plain, key::venueName).value_or(QString()),
        .deviceName = readText(plain, key::deviceName).value_or(QString()),
        .bindings = readBindings(plain),
        .customerDisplayUrl = readText(plain, key::customerDisplayUrl).value_or(QString()),
        .venueSlug = readText(plain, key::venueSlug).value_or(QString()),
        .secondaryDisplayMode =
            fromWire<SecondaryDisplayMode>(readText(plain, key::secondaryDisplayMode).value_or(QString())),
        .secondaryImageUrls = readStringList(plain, key::secondaryImageUrls),
        .venueSecondaryImageUrls = readStringList(plain, key::venueSecondaryImageUrls),
        .secondarySlideTransition = fromWire<SecondarySlideTransition>(
            readText(plain, key::secondarySlideTransition).value_or(QString())),
        .secondarySlideIntervalSeconds = readInt(plain, key::secondarySlideInterval).value_or(6),
        .cashierStationsEnabled = readBool(plain, key::cashierStationsEnabled, false),
    });
}

QCoro::Task<> saveConfig(Stores stores, AgentConfig config) {
    QSettings& plain = *stores.plain;
    plain.setValue(k(key::agentId), config.agentId());
    plain.setValue(k(key::serverUrl), config.serverUrl());
    plain.setValue(k(key::pairingKey), config.pairingKey());
    if (!config.pairingKey().isEmpty()) {
        plain.setValue(k(key::lastPairingKey), config.pairingKey());
    }
    plain.setValue(k(key::venueId), config.venueId());
    plain.setValue(k(key::venueName), config.venueName());
    plain.setValue(k(key::deviceName), config.deviceName());
    writeJson(plain, key::printerBindings, bindingsJson(config.bindings()));
    plain.setValue(k(key::customerDisplayUrl), config.customerDisplayUrl());
    plain.setValue(k(key::venueSlug), config.venueSlug());
    plain.setValue(k(key::secondaryDisplayMode), wireString(config.secondaryDisplayMode()));
    writeJson(plain, key::secondaryImageUrls, stringListJson(config.secondaryImageUrls()));
    writeJson(plain, key::venueSecondaryImageUrls, stringListJson(config.venueSecondaryImageUrls()));
    plain.setValue(k(key::secondarySlideTransition), wireString(config.secondarySlideTransition()));
    plain.setValue(k(key::secondarySlideInterval), config.secondarySlideIntervalSeconds());
    plain.setValue(k(key::cashierStationsEnabled), config.cashierStationsEnabled());
    commit(plain);

    co_await stores.secure->write(k(key::agentSecret), config.agentSecret());

    stores.plain->remove(k(key::agentSecretDevFallback));
    for (const char* name : key::singlePrinterKeys) {
        stores.plain->remove(k(name));
    }
    commit(*stores.plain);
}

QCoro::Task<> forgetCashMachine(Stores stores) {
    stores.plain->remove(k(key::cashMachineConfig));
    stores.plain->remove(k(key::cashMachinePasswordDevFallback));
    commit(*stores.plain);
    co_await stores.secure->remove(k(key::cashMachinePassword));
}

QCoro::Task<> clearConfig(Stores stores) {
    for (const char* name :
         {key::agentId, key::pairingKey, key::venueId, key::venueName, key::deviceName, key::printerBindings,
          key::customerDisplayUrl, key::venueSlug, key::secondaryDisplayMode, key::secondaryImageUrls,
          key::venueSecondaryImageUrls, key::secondarySlideTransition, key::secondarySlideInterval,
          key::venueSnapshot, key::printRoutingConfig, key::devicePrinters, key::agentSecretDevFallback}) {
        stores.plain->remove(k(name));
    }
    for (const char* name : key::singlePrinterKeys) {
        stores.plain->remove(k(name));
    }
    commit(*stores.plain);
    co_await stores.secure->remove(k(key::agentSecret));
    co_await forgetCashMachine(stores);
}

QCoro::Task<std::optional<CashMachineConfig>> loadCashMachine(Stores stores) {
    const std::optional<Json> stored =
        readJson(*stores.plain, key::cashMachineConfig, JsonShape::object,
                 QStringLiteral("Failed to decode cash machine config — ignoring"));
    if (!stored.has_value()) {
        co_return std::nullopt;
    }
    const std::optional<QString> password = co_await stores.secure->read(k(key::cashMachinePassword));
    co_return CashMachineConfig::fromJson(*stored, password.value_or(QString()));
}

QCoro::Task<> saveCashMachine(Stores stores, CashMachineConfig config) {
    writeJson(*stores.plain, key::cashMachineConfig, config.toJson());
    commit(*stores.plain);
    co_await stores.secure->write(k(key::cashMachinePassword), config.password());
    stores.plain->remove(k(key::cashMachinePasswordDevFallback));
    commit(*stores.plain);
}

QCoro::Task<std::optional<LanSyncConfig>> loadLanSync(Stores stores) {
    const std::optional<QString> text = co_await readSecretMovingPlainCopy(stores, key::lanSyncConfig);
    if (!text.has_value() || text->isEmpty()) {
        co_return std::nullopt;
    }
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        co_return std::nullopt;
    }
    co_return LanSyncConfig::fromJson(json);
}

QCoro::Task<> saveLanSync(Stores stores, std::optional<LanSyncConfig> config) {
    if (config.has_value()) {
        co_await stores.secure->write(k(key::lanSyncConfig), QString::fromStdString(config->toJson().dump()));
    } else {
        co_await stores.secure->remove(k(key::lanSyncConfig));
    }
    // A plain copy from an earlier install would otherwise come back at the next load.
    if (stores.plain->contains(k(key::lanSyncConfig))) {
        stores.plain->remove(k(key::lanSyncConfig));
        commit(*stores.plain);
    }
}

QCoro::Task<QString> loadOrCreateIngestToken(Stores stores, std::shared_ptr<IngestTokenGate> gate) {
    while (gate->busy) {
        co_await qCoro(gate.get(), &IngestTokenGate::released);
    }
    gate->busy = true;
    const auto release = qScopeGuard([gate] {
        gate->busy = false;
        Q_EMIT gate->released();
    });

    const std::optional<QString> stored = co_await readSecretMovingPlainCopy(stores, key::localIngestToken);
    if (stored.has_value() && !stored->isEmpty()) {
        co_return *stored;
    }
    const QString token = secureRandomHex(24);
    co_await stores.secure->write(k(key::localIngestToken), token);
    co_return token;
}

} // namespace

ConfigStorage::ConfigStorage(std::unique_ptr<QSettings> plain, std::shared_ptr<SecureStore> secure)
    : _plain(std::move(plain))
    , _secure(std::move(secure))
    , _tokenGate(std::make_shared<IngestTokenGate>()) {
}

ConfigStorage::~ConfigStorage() = default;

std::shared_ptr<ConfigStorage> ConfigStorage::createDefault() {
    return std::make_shared<ConfigStorage>(std::make_unique<QSettings>(QString::fromLatin1(kOrganizationName),
                                                                       QString::fromLatin1(kApplicationName)),
                                           std::make_shared<KeychainSecureStore>());
}

QCoro::Task<std::optional<AgentConfig>> ConfigStorage::load() {
    return loadConfig({_plain, _secure});
}

QCoro::Task<> ConfigStorage::save(AgentConfig config) {
    return saveConfig({_plain, _secure}, std::move(config));
}

QCoro::Task<> ConfigStorage::clear() {
    return clearConfig({_plain, _secure});
}

namespace {

QCoro::Task<bool> loadFlag(std::shared_ptr<QSettings> plain, const char* name, bool fallback) {
    co_return readBool(*plain, name, fallback);
}

QCoro::Task<> saveFlag(std::shared_ptr<QSettings> plain, const char* name, bool enabled) {
    plain->setValue(k(name), enabled);
    commit(*plain);
    co_return;
}

// Stores text under name, or removes name when the text is empty.
QCoro::Task<> saveTextOrRemove(std::shared_ptr<QSettings> plain, const char* name, QString text) {
    if (text.isEmpty()) {
        plain->remove(k(name));
    } else {
        plain->setValue(k(name), text);
    }
    commit(*plain);
    co_return;
}

QCoro::Task<std::optional<QString>> loadNonEmptyText(std::shared_ptr<QSettings> plain, const char* name) {
    co_return readNonEmptyText(*plain, name);
}

QCoro::Task<std::optional<Json>> loadJson(std::shared_ptr<QSettings> plain, const char* name, JsonShape shape,
                                          QString warning) {
    co_return readJson(*plain, name, shape, warning);
}

QCoro::Task<> saveJson(std::shared_ptr<QSettings> plain, const char* name, std::optional<Json> value) {
    if (value.has_value()) {
        writeJson(*plain, name, *value);
    } else {
        plain->remove(k(name));
    }
    commit(*plain);
    co_return;
}

} // namespace

QCoro::Task<bool> ConfigStorage::loadLocalIngestLanEnabled() {
    return loadFlag(_plain, key::localIngestLanEnabled, false);
}

QCoro::Task<> ConfigStorage::saveLocalIngestLanEnabled(bool enabled) {
    return saveFlag(_plain, key::localIngestLanEnabled, enabled);
}

QCoro::Task<bool> ConfigStorage::loadKioskEnabled() {
    return loadFlag(_plain, key::kioskEnabled, false);
}

QCoro::Task<> ConfigStorage::saveKioskEnabled(bool enabled) {
    return saveFlag(_plain, key::kioskEnabled, enabled);
}

QCoro::Task<bool> ConfigStorage::loadCashMachineTestEnabled() {
    return loadFlag(_plain, key::cashMachineTestEnabled, false);
}

QCoro::Task<> ConfigStorage::saveCashMachineTestEnabled(bool enabled) {
    return saveFlag(_plain, key::cashMachineTestEnabled, enabled);
}

QCoro::Task<bool> ConfigStorage::loadSelfOrderKioskMode() {
    return loadFlag(_plain, key::selfOrderKioskMode, false);
}

QCoro::Task<> ConfigStorage::saveSelfOrderKioskMode(bool enabled) {
    return saveFlag(_plain, key::selfOrderKioskMode, enabled);
}

QCoro::Task<bool> ConfigStorage::loadWindowsKeepRunning() {
    return loadFlag(_plain, key::windowsKeepRunning, true);
}

QCoro::Task<> ConfigStorage::saveWindowsKeepRunning(bool enabled) {
    return saveFlag(_plain, key::windowsKeepRunning, enabled);
}

QCoro::Task<std::optional<QString>> ConfigStorage::loadStandalonePosUrl() {
    return loadNonEmptyText(_plain, key::standalonePosUrl);
}

QCoro::Task<> ConfigStorage::saveStandalonePosUrl(std::optional<QString> url) {
    const QString text = url.value_or(QString());
    return saveTextOrRemove(_plain, key::standalonePosUrl, text.trimmed().isEmpty() ? QString() : text);
}

QCoro::Task<QString> ConfigStorage::loadPosBaseUrl() {
    const std::optional<QString> stored = readNonEmptyText(*_plain, key::posBaseUrl);
    co_return stored.has_value() ? stored->trimmed() : defaultPosBaseUrl();
}

QCoro::Task<> ConfigStorage::savePosBaseUrl(QString url) {
    return saveTextOrRemove(_plain, key::posBaseUrl, url.trimmed());
}

QCoro::Task<std::optional<QString>> ConfigStorage::loadPosVenueCode() {
    return loadNonEmptyText(_plain, key::posVenueCode);
}

QCoro::Task<> ConfigStorage::savePosVenueCode(QString code) {
    return saveTextOrRemove(_plain, key::posVenueCode, code.trimmed().toLower());
}

QCoro::Task<std::optional<QString>> ConfigStorage::loadLastPairingKey() {
    return loadNonEmptyText(_plain, key::lastPairingKey);
}

QCoro::Task<std::optional<Json>> ConfigStorage::loadPlatformBrand() {
    return loadJson(_plain, key::platformBrand, JsonShape::object,
                    QStringLiteral("Failed to decode cached brand — ignoring cache"));
}

QCoro::Task<> ConfigStorage::savePlatformBrand(Json brand) {
    return saveJson(_plain, key::platformBrand, std::move(brand));
}

QCoro::Task<std::optional<LanSyncConfig>> ConfigStorage::loadLanSyncConfig() {
    return loadLanSync({_plain, _secure});
}

QCoro::Task<> ConfigStorage::saveLanSyncConfig(std::optional<LanSyncConfig> config) {
    return saveLanSync({_plain, _secure}, std::move(config));
}

QCoro::Task<std::optional<CashMachineConfig>> ConfigStorage::loadCashMachineConfig() {
    return loadCashMachine({_plain, _secure});
}

QCoro::Task<> ConfigStorage::saveCashMachineConfig(CashMachineConfig config) {
    return saveCashMachine({_plain, _secure}, std::move(config));
}

QCoro::Task<> ConfigStorage::forgetCashMachineConfig() {
    return forgetCashMachine({_plain, _secure});
}

QCoro::Task<Json> ConfigStorage::loadVenueSnapshot() {
    const std::optional<Json> stored =
        readJson(*_plain, key::venueSnapshot, JsonShape::array,
                 QStringLiteral("Failed to decode venue snapshot — ignoring cache"));
    co_return stored.value_or(Json::array());
}

QCoro::Task<> ConfigStorage::saveVenueSnapshot(Json entries) {
    return saveJson(_plain, key::venueSnapshot, std::move(entries));
}

QCoro::Task<Json> ConfigStorage::loadDevicePrinters() {
    const std::optional<Json> stored =
        readJson(*_plain, key::devicePrinters, JsonShape::array,
                 QStringLiteral("Failed to decode the device printer cache — ignoring it"));
    Json printers = Json::array();
    if (stored.has_value()) {
        std::copy_if(stored->begin(), stored->end(), std::back_inserter(printers),
                     [](const Json& entry) { return entry.is_object(); });
    }
    co_return printers;
}

QCoro::Task<> ConfigStorage::saveDevicePrinters(Json entries) {
    return saveJson(_plain, key::devicePrinters, std::move(entries));
}

QCoro::Task<std::optional<Json>> ConfigStorage::loadPrintRoutingConfig() {
    return loadJson(_plain, key::printRoutingConfig, JsonShape::object,
                    QStringLiteral("Failed to decode the print routing cache — ignoring it"));
}

QCoro::Task<> ConfigStorage::savePrintRoutingConfig(std::optional<Json> config) {
    return saveJson(_plain, key::printRoutingConfig, std::move(config));
}

QCoro::Task<KioskHandlePosition> ConfigStorage::loadKioskHandlePosition() {
    const std::optional<double> x = readDouble(*_plain, key::kioskHandleX);
    const std::optional<double> y = readDouble(*_plain, key::kioskHandleY);
    if (x.has_value() && y.has_value()) {
        co_return KioskHandlePosition{clampFraction(*x), clampFraction(*y)};
    }
    const bool onRight = readBool(*_plain, key::kioskHandleOnRight, false);
    const double top = readDouble(*_plain, key::kioskHandleTop).value_or(0.85);
    co_return KioskHandlePosition{onRight ? 1.0 : 0.0, clampFraction(top)};
}

QCoro::Task<> ConfigStorage::saveKioskHandlePosition(double x, double y) {
    _plain->setValue(k(key::kioskHandleX), clampFraction(x));
    _plain->setValue(k(key::kioskHandleY), clampFraction(y));
    commit(*_plain);
    co_return;
}

QCoro::Task<QString> ConfigStorage::loadOrCreateLocalIngestToken() {
    return loadOrCreateIngestToken({_plain, _secure}, _tokenGate);
}

} // namespace vostrel

#include "config_storage.moc"
