/*
 * Persists the agent's settings across two stores: a QSettings file for ordinary values and a
 * SecureStore for secret-bearing ones. Each public method of ConfigStorage copies its two shared
 * store pointers into a Stores value and hands it to a free coroutine, so the work can go on after
 * the ConfigStorage is destroyed mid-suspension. Single settings go through loadSetting and
 * saveSetting, which choose the store from the setting's own store field and run the value through
 * settingcodec. The records (pairing, cash machine, LAN sync, kiosk handle) are built on
 * readPlain, writePlain and commit. Secrets found in the plain file are moved or erased when read,
 * and creating the ingest token is serialized through a shared IngestTokenGate.
 */
#include "config/config_storage.h"

#include "config/keychain_secure_store.h"
#include "config/secure_random.h"
#include "config/secure_store.h"
#include "config/server_url_policy.h"
#include "config/setting_codec.h"
#include "config/settings.h"
#include "shared/app_identity.h"
#include "shared/json_fields.h"
#include "shared/logger.h"

#include <QtCore/QObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace vostrel {

// Lets one first call of loadOrCreateLocalIngestToken create the token while later callers wait,
// so no caller is handed a token that another call then overwrites.
class IngestTokenGate : public QObject {
    Q_OBJECT

public:
    // Set by the call that holds the gate and cleared by its scope guard; waiters loop on it
    // rather than trusting a single released() signal, because another waiter may take the gate
    // first.
    bool busy = false;

Q_SIGNALS:
    // Emitted each time the holder lets go; every waiting call wakes and checks busy again.
    void released();
};

namespace {

using Json = nlohmann::ordered_json;

// The setting's key is a Latin-1 C string; QSettings and SecureStore both take QString keys.
template <SettingValue T>
QString keyOf(const Setting<T>& setting) {
    return QString::fromLatin1(setting.key);
}

// Everything an operation works with, copied into it so that it never reaches back into the
// ConfigStorage after a suspension.
struct Stores {
    // Shared with ConfigStorage, so a suspended task keeps the QSettings alive even if its owner
    // is gone.
    std::shared_ptr<QSettings> plain;
    std::shared_ptr<SecureStore> secure;
};

// Writes the pending plain changes to disk; a write that did not reach the disk must not be
// reported as saved. QSettings keeps its first error, so once broken it stays reported as broken.
void commit(QSettings& plain) {
    // sync() flushes the staged setValue and remove calls and returns nothing, so success can only
    // be seen through status().
    plain.sync();
    if (plain.status() != QSettings::NoError) {
        throw ConfigStorageException(QStringLiteral("Could not save the settings of this PC"));
    }
}

// --- the one path between a setting and its store

template <SettingValue T>
T readPlain(const QSettings& plain, const Setting<T>& setting) {
    // A missing key yields an invalid QVariant, which the codec turns into the setting's fallback.
    return settingcodec::decode(plain.value(keyOf(setting)), setting);
}

// Stages the value in the plain store; commit() writes it to disk.
template <SettingValue T>
void writePlain(QSettings& plain, const Setting<T>& setting, const std::type_identity_t<T>& value) {
    // An invalid QVariant from encode means the value counts as unset, for example none for
    // optional text; the key is then removed rather than stored empty.
    const QVariant stored = settingcodec::encode(value, setting);
    if (stored.isValid()) {
        plain.setValue(keyOf(setting), stored);
    } else {
        plain.remove(keyOf(setting));
    }
}

// The fold expression stages one removal per given setting, in order; writing them to disk is left
// to the caller's commit().
template <SettingValue... T>
void removePlain(QSettings& plain, const Setting<T>&... settings) {
    (plain.remove(keyOf(settings)), ...);
}

template <SettingValue T>
QCoro::Task<T> loadSetting(Stores stores, Setting<T> setting) {
    // The plain branch reads synchronously and never suspends.
    if (setting.store == SettingStore::plain) {
        co_return readPlain(*stores.plain, setting);
    }
    // An absent secure entry reads as none and decodes from an invalid QVariant, giving the same
    // fallback as a missing plain key; errors of the secure store propagate to the caller.
    const std::optional<QString> text = co_await stores.secure->read(keyOf(setting));
    co_return settingcodec::decode(text.has_value() ? QVariant(*text) : QVariant(), setting);
}

template <SettingValue T>
QCoro::Task<> saveSetting(Stores stores, Setting<T> setting, std::type_identity_t<T> value) {
    // A plain single-setting save commits at once, so it either reaches the disk or throws
    // ConfigStorageException.
    if (setting.store == SettingStore::plain) {
        writePlain(*stores.plain, setting, value);
        commit(*stores.plain);
        co_return;
    }
    // Secure entries are text: the encoded value is stored through toString(), and an unset value
    // deletes the entry instead.
    const QVariant stored = settingcodec::encode(value, setting);
    if (stored.isValid()) {
        const QString text = stored.toString();
        co_await stores.secure->write(keyOf(setting), text);
    } else {
        co_await stores.secure->remove(keyOf(setting));
    }
}

// --- the records

// The stored bindings. One unreadable entry is dropped on its own: reading the whole list as
// empty would let the next save erase every printer of this PC.
QList<PrinterBinding> readBindings(const QSettings& plain) {
    QList<PrinterBinding> bindings;
    QStringList damage;
    // Each element of the stored array is decoded on its own inside the try below.
    for (const Json& entry : readPlain(plain, settings::printerBindings)) {
        try {
            bindings.append(PrinterBinding::fromJson(entry));
        } catch (const std::exception& error) {
            damage.append(LogError::from(error).text);
        }
    }
    if (!damage.isEmpty()) {
        // Example: three stored entries, one without a "printer" object, log "Dropped 1 damaged
        // printer binding, kept 2" with that entry's error as the detail.
        const QString noun = damage.size() == 1 ? QStringLiteral("binding") : QStringLiteral("bindings");
        logWarning(QStringLiteral("Dropped %1 damaged printer %2, kept %3")
                       .arg(damage.size())
                       .arg(noun)
                       .arg(bindings.size()),
                   damage.join(u'\n'));
    }
    return bindings;
}

// Writes every binding in the given list, so entries that readBindings dropped are absent from the
// array that replaces the stored one.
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
QCoro::Task<std::optional<QString>> readSecretMovingPlainCopy(Stores stores,
                                                              Setting<std::optional<QString>> setting) {
    std::optional<QString> secureValue = co_await loadSetting(stores, setting);
    // Same key, but read from the plain file; the copy only differs in its store field.
    Setting<std::optional<QString>> plainCopy = setting;
    plainCopy.store = SettingStore::plain;
    const bool plainHasCopy = stores.plain->contains(keyOf(plainCopy));
    // Cases: secure holds text, so any plain copy is erased and the secure text returned; secure
    // holds none or empty text and the plain file has no copy, so that value is returned as is; a
    // plain copy exists, so it is moved below.
    if (secureValue.has_value() && !secureValue->isEmpty()) {
        if (plainHasCopy) {
            stores.plain->remove(keyOf(plainCopy));
            stores.plain->sync();
        }
        co_return secureValue;
    }
    if (!plainHasCopy) {
        co_return secureValue;
    }
    const QString plainValue = readPlain(*stores.plain, plainCopy).value_or(QString());
    if (!plainValue.isEmpty()) {
        // Awaited before the plain removal below, so if the secure write throws, the plain copy is
        // still there for the next read.
        co_await saveSetting(stores, setting, plainValue);
    }
    stores.plain->remove(keyOf(plainCopy));
    stores.plain->sync();
    // Example: secure holds none and the plain copy is "abc", so "abc" is written to the secure
    // store, removed from the plain file and returned; an empty plain copy is just removed and the
    // secure value returned.
    co_return plainValue.isEmpty() ? secureValue : std::optional<QString>(plainValue);
}

// Plain copies of secrets that earlier installs kept are never read; they leave the plain file at
// the first chance rather than waiting for the next save.
void removePlainSecretCopies(QSettings& plain) {
    // sync() runs only when a key was actually removed, so an ordinary load does not rewrite the
    // file.
    bool removed = false;
    for (const auto& copy : {settings::agentSecretPlainCopy, settings::cashMachinePasswordPlainCopy}) {
        if (plain.contains(keyOf(copy))) {
            plain.remove(keyOf(copy));
            removed = true;
        }
    }
    if (removed) {
        plain.sync();
    }
}

// Stages removal of every key listed in settings::singlePrinter; callers commit.
void removeSinglePrinterForm(QSettings& plain) {
    for (const auto& older : settings::singlePrinter) {
        plain.remove(keyOf(older));
    }
}

// Counts as paired only when the agent id is in the plain file and the agent secret in the secure
// store; either missing gives none.
QCoro::Task<std::optional<AgentConfig>> loadConfig(Stores stores) {
    removePlainSecretCopies(*stores.plain);
    // Read before the secret, so an unpaired PC never queries the secure store here.
    const std::optional<QString> agentId = readPlain(*stores.plain, settings::agentId);
    if (!agentId.has_value()) {
        co_return std::nullopt;
    }
    const std::optional<QString> agentSecret = co_await loadSetting(stores, settings::agentSecret);
    if (!agentSecret.has_value()) {
        co_return std::nullopt;
    }
    // Everything after the one secure read is synchronous reads from the plain file.
    const QSettings& plain = *stores.plain;
    co_return AgentConfig(AgentConfig::Fields{
        .agentId = *agentId,
        .agentSecret = *agentSecret,
        .serverUrl = readPlain(plain, settings::serverUrl),
        .pairingKey = readPlain(plain, settings::pairingKey),
        .venueId = readPlain(plain, settings::venueId),
        .venueName = readPlain(plain, settings::venueName),
        .deviceName = readPlain(plain, settings::deviceName),
        .bindings = readBindings(plain),
        .customerDisplayUrl = readPlain(plain, settings::customerDisplayUrl),
        .venueSlug = readPlain(plain, settings::venueSlug),
        .secondaryDisplayMode = readPlain(plain, settings::secondaryDisplayMode),
        .secondaryImageUrls = readPlain(plain, settings::secondaryImageUrls),
        .venueSecondaryImageUrls = readPlain(plain, settings::venueSecondaryImageUrls),
        .secondarySlideTransition = readPlain(plain, settings::secondarySlideTransition),
        .secondarySlideIntervalSeconds = readPlain(plain, settings::secondarySlideInterval),
        .cashierStationsEnabled = readPlain(plain, settings::cashierStationsEnabled),
    });
}

// Plain values are written and committed first, then the secret, then the cleanup; if the secure
// write throws, the plain values are already on disk and the cleanup does not run.
QCoro::Task<> saveConfig(Stores stores, AgentConfig config) {
    QSettings& plain = *stores.plain;
    writePlain(plain, settings::agentId, config.agentId());
    // Stored in the form normalizeServerUrl returns, so later loads see that form.
    writePlain(plain, settings::serverUrl, normalizeServerUrl(config.serverUrl()));
    writePlain(plain, settings::pairingKey, config.pairingKey());
    // The last pairing key changes only on a non-blank key, so saving with a blank pairing key
    // keeps the previous one.
    if (!config.pairingKey().isEmpty()) {
        writePlain(plain, settings::lastPairingKey, config.pairingKey());
    }
    writePlain(plain, settings::venueId, config.venueId());
    writePlain(plain, settings::venueName, config.venueName());
    writePlain(plain, settings::deviceName, config.deviceName());
    writePlain(plain, settings::printerBindings, bindingsJson(config.bindings()));
    writePlain(plain, settings::customerDisplayUrl, config.customerDisplayUrl());
    writePlain(plain, settings::venueSlug, config.venueSlug());
    writePlain(plain, settings::secondaryDisplayMode, config.secondaryDisplayMode());
    writePlain(plain, settings::secondaryImageUrls, config.secondaryImageUrls());
    writePlain(plain, settings::venueSecondaryImageUrls, config.venueSecondaryImageUrls());
    writePlain(plain, settings::secondarySlideTransition, config.secondarySlideTransition());
    writePlain(plain, settings::secondarySlideInterval, config.secondarySlideIntervalSeconds());
    writePlain(plain, settings::cashierStationsEnabled, config.cashierStationsEnabled());
    commit(plain);

    co_await saveSetting(stores, settings::agentSecret, config.agentSecret());

    // The plain copy of the secret is removed only after the secure write has succeeded.
    removePlain(*stores.plain, settings::agentSecretPlainCopy);
    removeSinglePrinterForm(*stores.plain);
    commit(*stores.plain);
}

// Saving none for the password deletes its secure entry, through saveSetting's unset path.
QCoro::Task<> forgetCashMachine(Stores stores) {
    removePlain(*stores.plain, settings::cashMachineConfig, settings::cashMachinePasswordPlainCopy);
    commit(*stores.plain);
    co_await saveSetting(stores, settings::cashMachinePassword, std::nullopt);
}

QCoro::Task<> clearConfig(Stores stores) {
    // The server URL, the last pairing key and the kiosk handle keys are not in this list, so they
    // survive a clear.
    removePlain(*stores.plain, settings::agentId, settings::pairingKey, settings::venueId,
                settings::venueName, settings::deviceName, settings::printerBindings,
                settings::customerDisplayUrl, settings::venueSlug, settings::secondaryDisplayMode,
                settings::secondaryImageUrls, settings::venueSecondaryImageUrls,
                settings::secondarySlideTransition, settings::secondarySlideInterval, settings::venueSnapshot,
                settings::printRoutingConfig, settings::devicePrinters, settings::agentSecretPlainCopy);
    removeSinglePrinterForm(*stores.plain);
    commit(*stores.plain);
    // The secret and the cash machine entries go only after the plain removals are committed.
    co_await saveSetting(stores, settings::agentSecret, std::nullopt);
    co_await forgetCashMachine(stores);
}

QCoro::Task<std::optional<CashMachineConfig>> loadCashMachine(Stores stores) {
    const std::optional<Json> stored = readPlain(*stores.plain, settings::cashMachineConfig);
    // Whether a cash machine exists is decided by the plain JSON alone.
    if (!stored.has_value()) {
        co_return std::nullopt;
    }
    const std::optional<QString> password = co_await loadSetting(stores, settings::cashMachinePassword);
    // A missing password becomes empty text rather than making the whole record missing.
    co_return CashMachineConfig::fromJson(*stored, password.value_or(QString()));
}

// Same order as saveConfig: plain JSON committed, then the secure password, then removal of any
// plain password copy.
QCoro::Task<> saveCashMachine(Stores stores, CashMachineConfig config) {
    writePlain(*stores.plain, settings::cashMachineConfig, config.toJson());
    commit(*stores.plain);
    co_await saveSetting(stores, settings::cashMachinePassword, config.password());
    removePlain(*stores.plain, settings::cashMachinePasswordPlainCopy);
    commit(*stores.plain);
}

QCoro::Task<std::optional<LanSyncConfig>> loadLanSync(Stores stores) {
    const std::optional<QString> text = co_await readSecretMovingPlainCopy(stores, settings::lanSyncConfig);
    if (!text.has_value() || text->isEmpty()) {
        co_return std::nullopt;
    }
    // Parsing with exceptions off returns a discarded value for bad text, so damaged text gives
    // none instead of throwing.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        co_return std::nullopt;
    }
    // Can still give none when the object lacks a token or device id.
    co_return LanSyncConfig::fromJson(json);
}

QCoro::Task<> saveLanSync(Stores stores, std::optional<LanSyncConfig> config) {
    // None stays none and makes saveSetting delete the secure entry.
    std::optional<QString> text;
    if (config.has_value()) {
        text = QString::fromStdString(config->toJson().dump());
    }
    co_await saveSetting(stores, settings::lanSyncConfig, std::move(text));
    // A plain copy from an earlier install would otherwise come back at the next load.
    if (stores.plain->contains(keyOf(settings::lanSyncConfig))) {
        stores.plain->remove(keyOf(settings::lanSyncConfig));
        commit(*stores.plain);
    }
}

// Example: call A takes the gate and suspends while reading; call B waits on released(); A creates
// and saves a token, and its guard clears busy; B wakes, takes the gate and reads the token A
// saved.
QCoro::Task<QString> loadOrCreateIngestToken(Stores stores, std::shared_ptr<IngestTokenGate> gate) {
    while (gate->busy) {
        co_await qCoro(gate.get(), &IngestTokenGate::released);
    }
    gate->busy = true;
    // The guard runs on every exit, including a throw from the read or save, so a failure never
    // leaves the gate held.
    const auto release = qScopeGuard([gate] {
        gate->busy = false;
        Q_EMIT gate->released();
    });

    const std::optional<QString> stored =
        co_await readSecretMovingPlainCopy(stores, settings::localIngestToken);
    if (stored.has_value() && !stored->isEmpty()) {
        co_return *stored;
    }
    const QString token = secureRandomHex(24);
    // Saved before returning, so the next waiter reads this token instead of making another.
    co_await saveSetting(stores, settings::localIngestToken, token);
    co_return token;
}

double clampFraction(double value) {
    // std::clamp lets NaN through unchanged because every comparison with it is false, hence the
    // explicit 0; for example 1.3 gives 1.0 and -0.2 gives 0.0.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

KioskHandlePosition readKioskHandle(const QSettings& plain) {
    const std::optional<double> x = readPlain(plain, settings::kioskHandleX);
    const std::optional<double> y = readPlain(plain, settings::kioskHandleY);
    // Both coordinates are needed; with only one stored, the side and top keys are used instead.
    if (x.has_value() && y.has_value()) {
        return KioskHandlePosition{clampFraction(*x), clampFraction(*y)};
    }
    const bool onRight = readPlain(plain, settings::kioskHandleOnRight);
    // Example: onRight true and a stored top of 0.4 give x 1.0 and y 0.4.
    return KioskHandlePosition{onRight ? 1.0 : 0.0,
                               clampFraction(readPlain(plain, settings::kioskHandleTop))};
}

} // namespace

// The unique QSettings becomes shared so that running operations can co-own it.
ConfigStorage::ConfigStorage(std::unique_ptr<QSettings> plain, std::shared_ptr<SecureStore> secure)
    : _plain(std::move(plain))
    , _secure(std::move(secure))
    , _tokenGate(std::make_shared<IngestTokenGate>()) {
}

ConfigStorage::~ConfigStorage() = default;

// QSettings built from organization and application names uses the current user's native settings
// location.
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

// Defined here, so only the value types instantiated below can be used from other files.
template <SettingValue T>
QCoro::Task<T> ConfigStorage::load(Setting<T> setting) {
    return loadSetting(Stores{_plain, _secure}, setting);
}

template <SettingValue T>
QCoro::Task<> ConfigStorage::save(Setting<T> setting, std::type_identity_t<T> value) {
    return saveSetting(Stores{_plain, _secure}, setting, std::move(value));
}

// Every value type of SettingValue.
#define VOSTREL_SETTING_VALUE(T)                                                                             \
    template QCoro::Task<T> ConfigStorage::load(Setting<T>);                                                 \
    template QCoro::Task<> ConfigStorage::save(Setting<T>, std::type_identity_t<T>);
// A Setting of a type missing from this list compiles at the call but fails to link.
VOSTREL_SETTING_VALUE(bool)
VOSTREL_SETTING_VALUE(int)
VOSTREL_SETTING_VALUE(double)
VOSTREL_SETTING_VALUE(std::optional<double>)
VOSTREL_SETTING_VALUE(QString)
VOSTREL_SETTING_VALUE(std::optional<QString>)
VOSTREL_SETTING_VALUE(QStringList)
VOSTREL_SETTING_VALUE(Json)
VOSTREL_SETTING_VALUE(std::optional<Json>)
VOSTREL_SETTING_VALUE(SecondaryDisplayMode)
VOSTREL_SETTING_VALUE(SecondarySlideTransition)
#undef VOSTREL_SETTING_VALUE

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

QCoro::Task<KioskHandlePosition> ConfigStorage::loadKioskHandlePosition() {
    // A synchronous plain read wrapped in a task to match the other loads.
    co_return readKioskHandle(*_plain);
}

QCoro::Task<> ConfigStorage::saveKioskHandlePosition(double x, double y) {
    // Only the x and y keys are written; the side and top keys stay, but readKioskHandle prefers x
    // and y once both exist.
    writePlain(*_plain, settings::kioskHandleX, clampFraction(x));
    writePlain(*_plain, settings::kioskHandleY, clampFraction(y));
    commit(*_plain);
    co_return;
}

QCoro::Task<QString> ConfigStorage::loadOrCreateLocalIngestToken() {
    // The gate belongs to this ConfigStorage, so only calls through the same object wait for each
    // other.
    return loadOrCreateIngestToken({_plain, _secure}, _tokenGate);
}

} // namespace vostrel

#include "config_storage.moc"
