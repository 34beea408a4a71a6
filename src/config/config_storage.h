#pragma once

#include "config/agent_config.h"
#include "config/cash_machine_config.h"
#include "config/lan_sync_config.h"
#include "shared/agent_exception.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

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

// The one access to every setting of the program: a plain per-user settings store, and the secure
// store for the values that carry a secret (the agent secret, the cash machine password, the LAN
// configuration and the local ingest token), which never reach the plain file.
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

    QCoro::Task<bool> loadLocalIngestLanEnabled();
    QCoro::Task<> saveLocalIngestLanEnabled(bool enabled);
    QCoro::Task<bool> loadKioskEnabled();
    QCoro::Task<> saveKioskEnabled(bool enabled);
    QCoro::Task<bool> loadCashMachineTestEnabled();
    QCoro::Task<> saveCashMachineTestEnabled(bool enabled);
    QCoro::Task<bool> loadSelfOrderKioskMode();
    QCoro::Task<> saveSelfOrderKioskMode(bool enabled);
    QCoro::Task<bool> loadWindowsKeepRunning();
    QCoro::Task<> saveWindowsKeepRunning(bool enabled);

    QCoro::Task<std::optional<QString>> loadStandalonePosUrl();
    // None or an empty URL removes it.
    QCoro::Task<> saveStandalonePosUrl(std::optional<QString> url);
    QCoro::Task<QString> loadPosBaseUrl();
    // Trimmed; an empty URL brings back the default.
    QCoro::Task<> savePosBaseUrl(QString url);
    QCoro::Task<std::optional<QString>> loadPosVenueCode();
    // Trimmed and lower-cased; an empty code removes it.
    QCoro::Task<> savePosVenueCode(QString code);
    QCoro::Task<std::optional<QString>> loadLastPairingKey();

    // The cached brand record (a JSON object).
    QCoro::Task<std::optional<nlohmann::ordered_json>> loadPlatformBrand();
    QCoro::Task<> savePlatformBrand(nlohmann::ordered_json brand);

    QCoro::Task<std::optional<LanSyncConfig>> loadLanSyncConfig();
    // None removes it.
    QCoro::Task<> saveLanSyncConfig(std::optional<LanSyncConfig> config);

    // With its password from the secure store.
    QCoro::Task<std::optional<CashMachineConfig>> loadCashMachineConfig();
    QCoro::Task<> saveCashMachineConfig(CashMachineConfig config);
    QCoro::Task<> forgetCashMachineConfig();

    // The venue's printer bindings as last fetched: a JSON array, empty when none.
    QCoro::Task<nlohmann::ordered_json> loadVenueSnapshot();
    QCoro::Task<> saveVenueSnapshot(nlohmann::ordered_json entries);
    // Printers of the venue's other devices as last fetched: a JSON array of objects.
    QCoro::Task<nlohmann::ordered_json> loadDevicePrinters();
    QCoro::Task<> saveDevicePrinters(nlohmann::ordered_json entries);
    // The print routing cache (a JSON object).
    QCoro::Task<std::optional<nlohmann::ordered_json>> loadPrintRoutingConfig();
    // None removes it.
    QCoro::Task<> savePrintRoutingConfig(std::optional<nlohmann::ordered_json> config);

    QCoro::Task<KioskHandlePosition> loadKioskHandlePosition();
    QCoro::Task<> saveKioskHandlePosition(double x, double y);

    // The token of the local intake, created on first use. Concurrent first calls agree on one.
    QCoro::Task<QString> loadOrCreateLocalIngestToken();

private:
    std::shared_ptr<QSettings> _plain;
    std::shared_ptr<SecureStore> _secure;
    std::shared_ptr<IngestTokenGate> _tokenGate;
};

} // namespace vostrel
