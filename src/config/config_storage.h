#pragma once

#include "config/agent_config.h"
#include "config/cash_machine_config.h"
#include "config/lan_sync_config.h"
#include "config/setting.h"
#include "shared/agent_exception.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <type_traits>

class QSettings;

namespace vostrel {

class SecureStore;
class IngestTokenGate;

// The plain settings file could not be written: what was saved may be lost at the next start.
class ConfigStorageException : public AgentException {
public:
    using AgentException::AgentException;
};

// Where the kiosk handle sits, as fractions of the screen's width and height.
struct KioskHandlePosition {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const KioskHandlePosition&) const = default;
};

// The one access to every setting of the program (config/settings.h): a plain per-user settings
// store, and the secure store for the values that carry a secret (the agent secret, the cash machine
// password, the LAN configuration and the local ingest token), which never reach the plain file.
// Single settings load and save through load(setting) and save(setting, value); the records below
// read and write their keys through the same codecs.
//
// Values that fail to decode are logged once and replaced by their fallback; errors of the secure
// store, and a plain store that cannot be written, reach the caller. Each operation holds on to
// the two stores it works with, so it may outlive this object.
class ConfigStorage {
public:
    ConfigStorage(std::unique_ptr<QSettings> plain, std::shared_ptr<SecureStore> secure);
    ~ConfigStorage();

    ConfigStorage(const ConfigStorage&) = delete;
    ConfigStorage& operator=(const ConfigStorage&) = delete;

    // The current user's settings of this program and the operating system's credential storage.
    static std::shared_ptr<ConfigStorage> createDefault();

    // None when this PC is not paired.
    QCoro::Task<std::optional<AgentConfig>> load();
    QCoro::Task<> save(AgentConfig config);
    // Forgets the pairing and what was derived from it; the server URL, the last pairing key and
    // every setting that is not about the pairing stay.
    QCoro::Task<> clear();

    // The setting's value; its fallback while the key is missing or the stored value does not
    // decode.
    template <SettingValue T>
    QCoro::Task<T> load(Setting<T> setting);
    // A value the setting counts as unset (none, blank text of most text forms) removes its key.
    template <SettingValue T>
    QCoro::Task<> save(Setting<T> setting, std::type_identity_t<T> value);

    QCoro::Task<std::optional<LanSyncConfig>> loadLanSyncConfig();
    // None removes it.
    QCoro::Task<> saveLanSyncConfig(std::optional<LanSyncConfig> config);

    // With its password from the secure store.
    QCoro::Task<std::optional<CashMachineConfig>> loadCashMachineConfig();
    QCoro::Task<> saveCashMachineConfig(CashMachineConfig config);
    QCoro::Task<> forgetCashMachineConfig();

    QCoro::Task<KioskHandlePosition> loadKioskHandlePosition();
    QCoro::Task<> saveKioskHandlePosition(double x, double y);

    // The operating system's credential storage itself, for the records kept there under keys of
    // their own (the offline staff PINs).
    std::shared_ptr<SecureStore> secureStore() const { return _secure; }

    // The token of the local intake, created on first use. Concurrent first calls agree on one.
    QCoro::Task<QString> loadOrCreateLocalIngestToken();

private:
    std::shared_ptr<QSettings> _plain;
    std::shared_ptr<SecureStore> _secure;
    std::shared_ptr<IngestTokenGate> _tokenGate;
};

} // namespace vostrel
