#pragma once

#include "config/agent_config.h"
#include "config/cash_machine_config.h"
#include "config/setting.h"
#include "models/cash_machine_payment_progress.h"
#include "models/device_printer.h"
#include "models/platform_brand.h"
#include "shared/clock.h"
#include "shared/life_token.h"
#include "state/start_screen.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class ConfigStorage;

// What the agent is doing, as the screens show it.
enum class AgentLifecycle { unpaired, needsPrinterSetup, idle, polling, printing, networkError, revoked };

QString agentLifecycleName(AgentLifecycle lifecycle);

// One job this PC printed, for the recent list.
struct PrintedJobRecord {
    QString uuid;
    QDateTime printedAt;
    QString serviceAreaId;
    nlohmann::ordered_json payload;
    QString displayLabel;
    std::optional<int> venueTimezoneOffsetMinutes;
};

// What the customer-facing second screen should show.
struct SecondaryDisplayView {
    SecondaryDisplayMode mode = SecondaryDisplayMode::off;
    QStringList imageUrls;
    SecondarySlideTransition transition = SecondarySlideTransition::fade;
    int intervalSeconds = 6;
    std::optional<QString> mirrorUrl;

    bool operator==(const SecondaryDisplayView&) const = default;
};

// Whether a device printer was heard from recently.
struct DeviceLiveness {
    static constexpr qint64 kStaleAfterSeconds = 90;

    std::optional<QDateTime> lastSeenAt;
    bool stale = false;

    bool isUnknown() const { return !lastSeenAt.has_value(); }
    static DeviceLiveness of(const std::optional<QDateTime>& lastSeenAt, const QDateTime& now);
};

// The settings read at start-up that the state starts from.
struct AgentStateSettings {
    bool lanIngestEnabled = false;
    bool kioskEnabled = false;
    bool cashMachineTestEnabled = false;
    std::optional<QString> standalonePosUrl;
    bool selfOrderKioskMode = false;
    QString posBaseUrl;
    PlatformBrand brand = PlatformBrand::builtIn();
};

// The program's one observable state: the paired configuration and what the screens and the
// background work need to know about the agent now. Every change is followed by one synchronous
// changed() after it is complete, so listeners always see a consistent state. It talks to nobody:
// the runtime's features fetch from the backend and write their results here, and the only thing
// the state writes is its own settings.
class AgentState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPaired READ isPaired NOTIFY changed)
    Q_PROPERTY(QString lifecycle READ lifecycleName NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)
    Q_PROPERTY(QString venueName READ venueName NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(bool posOnlyMode READ isPosOnlyMode NOTIFY changed)
    Q_PROPERTY(bool needsPrinterSetup READ needsPrinterSetup NOTIFY changed)
    Q_PROPERTY(QString posBaseUrl READ posBaseUrl NOTIFY changed)
    Q_PROPERTY(int localIngestPort READ localIngestPortOrZero NOTIFY changed)
    Q_PROPERTY(QString localIngestError READ localIngestErrorText NOTIFY changed)
    Q_PROPERTY(bool lanIngestEnabled READ lanIngestEnabled NOTIFY changed)
    Q_PROPERTY(bool kioskEnabled READ kioskEnabled NOTIFY changed)
    Q_PROPERTY(bool kioskChromeHidden READ kioskChromeHidden NOTIFY changed)
    Q_PROPERTY(QDateTime lastPollAt READ lastPollAtOrNull NOTIFY lastPollAtChanged)

public:
    static constexpr int kRecentPrintedJobsLimit = 50;

    AgentState(std::shared_ptr<ConfigStorage> storage, std::optional<AgentConfig> config,
               AgentStateSettings settings, std::shared_ptr<Clock> clock = SystemClock::shared(),
               QObject* parent = nullptr);
    ~AgentState() override;

    // --- reading
    ConfigStorage& storage() const { return *_storage; }
    std::shared_ptr<ConfigStorage> sharedStorage() const { return _storage; }
    QDateTime now() const { return _clock->now(); }
    const std::optional<AgentConfig>& config() const { return _config; }
    AgentLifecycle lifecycle() const { return _lifecycle; }
    QString lifecycleName() const { return agentLifecycleName(_lifecycle); }
    const std::optional<QString>& lastError() const { return _lastError; }
    QString lastErrorText() const { return _lastError.value_or(QString()); }
    bool lanIngestEnabled() const { return _settings.lanIngestEnabled; }
    bool kioskEnabled() const { return _settings.kioskEnabled; }
    bool kioskChromeHidden() const { return _kioskChromeHidden; }
    bool cashMachineTestEnabled() const { return _settings.cashMachineTestEnabled; }
    const std::optional<QString>& standalonePosUrl() const { return _settings.standalonePosUrl; }
    bool selfOrderKioskMode() const { return _settings.selfOrderKioskMode; }
    bool deviceUseChosen() const { return _deviceUseChosen; }
    const QString& posBaseUrl() const { return _settings.posBaseUrl; }
    const PlatformBrand& brand() const { return _settings.brand; }
    const QList<PrintedJobRecord>& recentPrintedJobs() const { return _recentPrintedJobs; }
    const QSet<QString>& unregisteredActiveAreas() const { return _unregisteredActiveAreas; }
    const QList<DevicePrinter>& devicePrinters() const { return _devicePrinters; }
    const std::optional<QDateTime>& devicePrintersFetchedAt() const { return _devicePrintersFetchedAt; }
    std::optional<int> appPatch() const { return _appPatch; }
    std::optional<int> appBuild() const { return _appBuild; }
    const std::optional<QDateTime>& lastPollAt() const { return _lastPollAt; }
    QDateTime lastPollAtOrNull() const { return _lastPollAt.value_or(QDateTime()); }
    int posReloadRequests() const { return _posReloadRequests; }
    bool posReloadHard() const { return _posReloadHard; }
    int serverSyncRequests() const { return _serverSyncRequests; }
    int printerWarmUpRequests() const { return _printerWarmUpRequests; }
    const std::optional<SecondaryDisplayView>& posOnlySecondaryView() const { return _posOnlySecondaryView; }
    bool paymentActive() const { return _paymentActive; }
    const std::optional<CashMachineConfig>& cashMachineConfig() const { return _cashMachineConfig; }
    std::optional<int> localIngestPort() const { return _localIngestPort; }
    int localIngestPortOrZero() const { return _localIngestPort.value_or(0); }
    const std::optional<QString>& localIngestError() const { return _localIngestError; }
    QString localIngestErrorText() const { return _localIngestError.value_or(QString()); }
    std::optional<int> cashMachineEventPort() const { return _cashMachineEventPort; }
    // The running cash payment's live picture; none while no payment runs.
    const std::optional<CashMachinePaymentProgress>& cashMachinePaymentProgress() const {
        return _cashMachinePaymentProgress;
    }
    // What staff must check on the machine: a payment that was running when the agent last ended.
    const std::optional<QString>& cashMachinePaymentToCheck() const { return _cashMachinePaymentToCheck; }
    // For a coroutine of another object that writes here after an await.
    LifeToken::Watch lifeWatch() const { return _life.watch(); }

    // --- derived
    bool isPaired() const;
    bool isPosOnlyMode() const;
    std::optional<QString> posOnlyServerBaseUrl() const;
    std::optional<QString> posOnlyVenueSlug() const;
    std::optional<QString> venuePosUrl() const;
    std::optional<QString> venueServerBaseUrl() const;
    std::optional<QString> venueSlug() const;
    bool isSelfOrderKiosk() const;
    std::optional<QString> effectivePosUrl() const;
    StartScreen startScreen() const;
    bool needsPrinterSetup() const;
    bool canOpenSalesReport() const;
    QList<DevicePrinter> printersOnOtherDevices() const;
    SecondaryDisplayView rawSecondaryView() const;
    SecondaryDisplayView effectiveSecondaryDisplayView() const;
    QString venueName() const;
    QString deviceName() const;

    // --- local changes
    void setBrand(const PlatformBrand& brand);
    // Builds the next configuration from the latest saved one; none leaves it as it is.
    using ConfigChange = std::function<std::optional<AgentConfig>(const AgentConfig& latest)>;
    // Saves, clears and updates of the configuration run one at a time, and each update is built
    // when its turn comes, on what the one before it saved: the secure store writes
    // asynchronously, and a change built earlier would undo the one saved in between. An update
    // does nothing while the agent is not paired.
    QCoro::Task<> updateConfig(ConfigChange change);
    QCoro::Task<> saveConfig(AgentConfig config);
    QCoro::Task<> clear();
    QCoro::Task<> replaceBindings(QList<PrinterBinding> bindings);
    QCoro::Task<> updatePrinterForBinding(QString bindingId, PrinterConfig printer);
    void setLifecycle(AgentLifecycle lifecycle);
    void recordError(const QString& text);
    void clearError();
    void recordPrintedJob(const QString& uuid, const QString& displayLabel,
                          const nlohmann::ordered_json& payload, const QString& serviceAreaId,
                          std::optional<int> venueTimezoneOffsetMinutes);
    void setLocalIngestState(std::optional<int> port, std::optional<QString> error);
    void setCashMachineEventPort(std::optional<int> port);
    void setPaymentActive(bool active);
    void setCashMachinePaymentProgress(std::optional<CashMachinePaymentProgress> progress);
    // Merges an event that carries progress into the running payment's picture.
    void recordCashMachineEvent(const CashMachineEvent& event);
    void setCashMachinePaymentToCheck(std::optional<QString> message);
    QCoro::Task<> setKioskEnabled(bool enabled);
    void toggleKioskChrome();
    void showKioskChrome();
    QCoro::Task<> setSelfOrderKioskMode(bool enabled);
    void markDeviceUseChosen();
    QCoro::Task<> setCashMachineTestEnabled(bool enabled);
    QCoro::Task<> setLanIngestEnabled(bool enabled);
    QCoro::Task<> setPosBaseUrl(QString url);
    QCoro::Task<> setStandalonePosUrl(std::optional<QString> url);
    void requestPosReload(bool hard = true);
    void requestServerSync();
    void requestPrinterWarmUp();
    void setAppVersion(std::optional<int> patch, std::optional<int> build);
    void setLastPollAt(const QDateTime& at);
    QCoro::Task<std::optional<CashMachineConfig>> loadCashMachineConfig();
    QCoro::Task<> saveCashMachineConfig(CashMachineConfig config);
    QCoro::Task<> forgetCashMachineConfig();
    QCoro::Task<> loadDevicePrinters();
    // The venue's printers on other devices as just fetched; the cached copy is rewritten only
    // when more than their last-seen times changed.
    QCoro::Task<> setDevicePrinters(QList<DevicePrinter> printers);
    void setUnregisteredActiveAreas(QSet<QString> areaIds);
    void setPosOnlySecondaryView(std::optional<SecondaryDisplayView> view);

Q_SIGNALS:
    void changed();
    void lastPollAtChanged();

private:
    struct SaveTurn;
    class SaveTurnEnd;
    void _endSaveTurn();
    // Saves config and takes it; the caller holds the save turn.
    QCoro::Task<> _saveHeld(AgentConfig config);
    void _notify();
    // Saves a setting the state holds in field unless it holds value already, then takes value,
    // lets alsoChange set the fields that follow the setting and notifies once. alsoSave saves what
    // is kept along with the setting, before the state takes it. True when the setting changed.
    template <SettingValue T>
    QCoro::Task<bool> _changeSetting(Setting<T> setting, T AgentStateSettings::*field, T value,
                                     std::function<void()> alsoChange = {},
                                     std::function<QCoro::Task<>()> alsoSave = {});

    std::shared_ptr<ConfigStorage> _storage;
    std::shared_ptr<Clock> _clock;
    std::optional<AgentConfig> _config;
    AgentStateSettings _settings;
    AgentLifecycle _lifecycle = AgentLifecycle::unpaired;
    std::optional<QString> _lastError;
    bool _kioskChromeHidden = false;
    bool _deviceUseChosen = false;
    QList<PrintedJobRecord> _recentPrintedJobs;
    QSet<QString> _unregisteredActiveAreas;
    QList<DevicePrinter> _devicePrinters;
    std::optional<QDateTime> _devicePrintersFetchedAt;
    std::optional<int> _appPatch;
    std::optional<int> _appBuild;
    std::optional<QDateTime> _lastPollAt;
    int _posReloadRequests = 0;
    bool _posReloadHard = true;
    int _serverSyncRequests = 0;
    int _printerWarmUpRequests = 0;
    std::optional<SecondaryDisplayView> _posOnlySecondaryView;
    bool _paymentActive = false;
    std::optional<CashMachineConfig> _cashMachineConfig;
    std::optional<int> _localIngestPort;
    std::optional<QString> _localIngestError;
    std::optional<int> _cashMachineEventPort;
    std::optional<CashMachinePaymentProgress> _cashMachinePaymentProgress;
    std::optional<QString> _cashMachinePaymentToCheck;
    // True while a configuration save holds the turn; the saves waiting for it, in order.
    bool _saving = false;
    std::deque<std::coroutine_handle<>> _saveTurns;
    LifeToken _life;
};

} // namespace vostrel
