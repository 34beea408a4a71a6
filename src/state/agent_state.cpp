/*
 * Holds the agent's pairing configuration, its lifecycle, its stored settings and the transient
 * facts the screens read, and announces changes through changed(); the last poll time has its own
 * signal. Getters such as the POS addresses, the start screen and the secondary display view are
 * recomputed from configuration and settings on every call. Configuration writes are coroutines
 * serialized by a save turn: each waits in _saveTurns until the save before it ends, so a change
 * reads the configuration that save left. Asynchronous methods hold a watch on _life across each
 * await and skip their in-memory update when the watch reports the state gone.
 */
#include "state/agent_state.h"

#include "config/config_storage.h"
#include "config/default_urls.h"
#include "config/server_url_policy.h"
#include "config/settings.h"
#include "shared/logger.h"
#include "state/start_screen_facts.h"

#include <QtCore/QMetaObject>

namespace vostrel {

namespace {

AgentLifecycle initialLifecycle(const std::optional<AgentConfig>& config) {
    // No usable configuration reads as unpaired. A usable one reads as needsPrinterSetup without
    // bindings and as idle with them.
    if (!config || !config->isUsable()) {
        return AgentLifecycle::unpaired;
    }
    return config->bindings().isEmpty() ? AgentLifecycle::needsPrinterSetup : AgentLifecycle::idle;
}

// Two device printer lists are the same for the screens when everything but the last-seen time
// matches, position by position: the heartbeat moves that time every minute.
bool sameDevicePrinters(const QList<DevicePrinter>& a, const QList<DevicePrinter>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const DevicePrinter& x = a.at(i);
        const DevicePrinter& y = b.at(i);
        if (x.agentUuid != y.agentUuid || x.serviceAreaId != y.serviceAreaId ||
            x.serviceAreaName != y.serviceAreaName || x.label != y.label ||
            x.connectionType != y.connectionType || x.online != y.online || x.deviceName != y.deviceName ||
            x.platform != y.platform || x.roles != y.roles) {
            return false;
        }
    }
    return true;
}

} // namespace

QString agentLifecycleName(AgentLifecycle lifecycle) {
    switch (lifecycle) {
    case AgentLifecycle::unpaired:
        return QStringLiteral("unpaired");
    case AgentLifecycle::needsPrinterSetup:
        return QStringLiteral("needsPrinterSetup");
    case AgentLifecycle::idle:
        return QStringLiteral("idle");
    case AgentLifecycle::polling:
        return QStringLiteral("polling");
    case AgentLifecycle::printing:
        return QStringLiteral("printing");
    case AgentLifecycle::networkError:
        return QStringLiteral("networkError");
    case AgentLifecycle::revoked:
        return QStringLiteral("revoked");
    }
    return QString();
}

DeviceLiveness DeviceLiveness::of(const std::optional<QDateTime>& lastSeenAt, const QDateTime& now) {
    DeviceLiveness liveness;
    liveness.lastSeenAt = lastSeenAt;
    // Stale only when a last-seen time exists and more than kStaleAfterSeconds have passed. No
    // time, or a time in the future, is not stale.
    liveness.stale = lastSeenAt && lastSeenAt->secsTo(now) > kStaleAfterSeconds;
    return liveness;
}

AgentState::AgentState(std::shared_ptr<ConfigStorage> storage, std::optional<AgentConfig> config,
                       AgentStateSettings settings, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , _storage(std::move(storage))
    , _clock(std::move(clock))
    , _config(std::move(config))
    , _settings(std::move(settings))
    , _lifecycle(initialLifecycle(_config))
    , _kioskChromeHidden(_settings.kioskEnabled) {
}

AgentState::~AgentState() = default;

void AgentState::_notify() {
    Q_EMIT changed();
}

// --- derived

bool AgentState::isPaired() const {
    return _config && _config->isUsable();
}

bool AgentState::isPosOnlyMode() const {
    // POS-only means unpaired with a non-empty standalone POS address.
    return !isPaired() && _settings.standalonePosUrl && !_settings.standalonePosUrl->isEmpty();
}

std::optional<QString> AgentState::posOnlyServerBaseUrl() const {
    return isPosOnlyMode() ? serverBaseFromPosUrl(_settings.standalonePosUrl) : std::nullopt;
}

std::optional<QString> AgentState::posOnlyVenueSlug() const {
    if (!isPosOnlyMode()) {
        return std::nullopt;
    }
    const QString slug = normalizeVenueSlug(venueSlugFromPosUrl(_settings.standalonePosUrl));
    // A slug that normalizes to empty counts as none.
    return slug.isEmpty() ? std::nullopt : std::optional<QString>(slug);
}

std::optional<QString> AgentState::venuePosUrl() const {
    // When paired, the configuration's POS address wins. The standalone address is used only in
    // POS-only mode.
    if (isPaired()) {
        const std::optional<QString> url = _config->posUrl();
        if (url && !url->isEmpty()) {
            return url;
        }
    }
    return isPosOnlyMode() ? _settings.standalonePosUrl : std::nullopt;
}

std::optional<QString> AgentState::venueServerBaseUrl() const {
    return serverBaseFromPosUrl(venuePosUrl());
}

std::optional<QString> AgentState::venueSlug() const {
    const QString slug = normalizeVenueSlug(venueSlugFromPosUrl(venuePosUrl()));
    return slug.isEmpty() ? std::nullopt : std::optional<QString>(slug);
}

bool AgentState::isSelfOrderKiosk() const {
    // Needs both the setting and a self-order address derivable from the venue's POS address.
    return _settings.selfOrderKioskMode && selfOrderUrlFromPosUrl(venuePosUrl()).has_value();
}

// The order is the self-order address, then the configuration's POS address, then the standalone
// one. Unlike venuePosUrl, the second step reads _config even when it is not usable.
std::optional<QString> AgentState::effectivePosUrl() const {
    if (isSelfOrderKiosk()) {
        return selfOrderUrlFromPosUrl(venuePosUrl());
    }
    if (_config) {
        const std::optional<QString> url = _config->posUrl();
        if (url && !url->isEmpty()) {
            return url;
        }
    }
    if (_settings.standalonePosUrl && !_settings.standalonePosUrl->isEmpty()) {
        return _settings.standalonePosUrl;
    }
    return std::nullopt;
}

StartScreen AgentState::startScreen() const {
    return startScreenFor(startScreenFactsFor(_config, _settings.standalonePosUrl,
                                              _settings.selfOrderKioskMode, _deviceUseChosen));
}

bool AgentState::needsPrinterSetup() const {
    return isPaired() && _config->bindings().isEmpty();
}

bool AgentState::canOpenSalesReport() const {
    // The report needs pairing, or, in POS-only mode, both a server base and a venue slug.
    return isPaired() || (posOnlyServerBaseUrl().has_value() && posOnlyVenueSlug().has_value());
}

QList<DevicePrinter> AgentState::printersOnOtherDevices() const {
    // Without a configuration the own id is empty. Since empty ids are excluded, every printer
    // that has an id is then listed.
    const QString ownId = _config ? _config->agentId() : QString();
    QList<DevicePrinter> result;
    for (const DevicePrinter& printer : _devicePrinters) {
        if (!printer.agentUuid.isEmpty() && printer.agentUuid != ownId) {
            result.append(printer);
        }
    }
    return result;
}

SecondaryDisplayView AgentState::rawSecondaryView() const {
    if (!isPaired()) {
        // Unpaired devices show the view given to setPosOnlySecondaryView, or a default view.
        return _posOnlySecondaryView.value_or(SecondaryDisplayView{});
    }
    SecondaryDisplayView view;
    view.mode = _config->secondaryDisplayMode();
    view.imageUrls = _config->effectiveSecondaryImageUrls();
    view.transition = _config->secondarySlideTransition();
    view.intervalSeconds = _config->secondarySlideIntervalSeconds();
    view.mirrorUrl = _config->mirrorUrl();
    return view;
}

SecondaryDisplayView AgentState::effectiveSecondaryDisplayView() const {
    SecondaryDisplayView view = rawSecondaryView();
    // imageMirror is resolved here. It becomes mirror only while a payment is active and a
    // non-empty mirror address exists, and image otherwise.
    if (view.mode == SecondaryDisplayMode::imageMirror) {
        const bool canMirror = view.mirrorUrl && !view.mirrorUrl->isEmpty();
        view.mode =
            (_paymentActive && canMirror) ? SecondaryDisplayMode::mirror : SecondaryDisplayMode::image;
    }
    return view;
}

QString AgentState::venueName() const {
    return _config ? _config->venueName() : QString();
}

QString AgentState::deviceName() const {
    return _config ? _config->deviceName() : QString();
}

// --- local changes

void AgentState::setBrand(const PlatformBrand& brand) {
    // An equal brand changes nothing and emits nothing.
    if (_settings.brand == brand) {
        return;
    }
    _settings.brand = brand;
    _notify();
}

// Waits until no other configuration save holds the turn, then holds it.
struct AgentState::SaveTurn {
    AgentState* state;

    bool await_ready() const noexcept {
        if (state->_saving) {
            return false;
        }
        state->_saving = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { state->_saveTurns.push_back(waiter); }
    void await_resume() const noexcept {}
};

// Passes the turn on when the save that holds it ends, however it ends.
class AgentState::SaveTurnEnd {
public:
    // Built only after the turn is held. Its destructor runs on every exit of the save, early
    // co_return included. It is skipped once the state is destroyed, so freed members are not
    // touched.
    explicit SaveTurnEnd(AgentState& state)
        : _state(state)
        , _alive(state._life.watch()) {}
    ~SaveTurnEnd() {
        if (_alive) {
            _state._endSaveTurn();
        }
    }
    SaveTurnEnd(const SaveTurnEnd&) = delete;
    SaveTurnEnd& operator=(const SaveTurnEnd&) = delete;

private:
    AgentState& _state;
    LifeToken::Watch _alive;
};

void AgentState::_endSaveTurn() {
    // With no waiter the turn is released. Otherwise _saving stays true, so no other caller can
    // take the turn between this save and the next.
    if (_saveTurns.empty()) {
        _saving = false;
        return;
    }
    // Handed straight to the next save, which resumes from the event loop rather than inside the
    // one that is ending; a state destroyed meanwhile drops the call.
    const std::coroutine_handle<> next = _saveTurns.front();
    _saveTurns.pop_front();
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> AgentState::updateConfig(ConfigChange change) {
    SaveTurn turn{this};
    co_await turn;
    const SaveTurnEnd end(*this);
    // No configuration, or a change that returns none, means nothing is saved; the turn is still
    // passed on by end.
    if (!_config) {
        co_return;
    }
    // The change runs only while the turn is held, so it sees the configuration every earlier save
    // wrote. Two replaceBindings calls in a row therefore apply in order.
    std::optional<AgentConfig> next = change(*_config);
    if (!next) {
        co_return;
    }
    // Awaited inside the turn already held. _saveHeld takes no turn of its own.
    auto saving = _saveHeld(std::move(*next));
    co_await saving;
}

QCoro::Task<> AgentState::saveConfig(AgentConfig config) {
    SaveTurn turn{this};
    co_await turn;
    const SaveTurnEnd end(*this);
    auto saving = _saveHeld(std::move(config));
    co_await saving;
}

QCoro::Task<> AgentState::_saveHeld(AgentConfig config) {
    const LifeToken::Watch alive = _life.watch();
    // Storage is written first. Memory, the lifecycle and the signal follow only after the write
    // finishes.
    auto saving = _storage->save(config);
    co_await saving;
    if (!alive) {
        co_return;
    }
    const bool hasBindings = !config.bindings().isEmpty();
    _config = std::move(config);
    // Coming from unpaired or revoked, bindings decide between idle and needsPrinterSetup. Any
    // other state without bindings drops to needsPrinterSetup. needsPrinterSetup with bindings
    // moves to idle, and polling, printing or networkError with bindings are kept.
    if (_lifecycle == AgentLifecycle::unpaired || _lifecycle == AgentLifecycle::revoked) {
        _lifecycle = hasBindings ? AgentLifecycle::idle : AgentLifecycle::needsPrinterSetup;
    } else if (!hasBindings) {
        _lifecycle = AgentLifecycle::needsPrinterSetup;
    } else if (_lifecycle == AgentLifecycle::needsPrinterSetup) {
        _lifecycle = AgentLifecycle::idle;
    }
    _notify();
}

QCoro::Task<> AgentState::clear() {
    // Takes the save turn too, so clearing cannot interleave with a pending save.
    SaveTurn turn{this};
    co_await turn;
    const SaveTurnEnd end(*this);
    const LifeToken::Watch alive = _life.watch();
    auto clearing = _storage->clear();
    co_await clearing;
    if (!alive) {
        co_return;
    }
    _config.reset();
    _lifecycle = AgentLifecycle::unpaired;
    _lastError.reset();
    _recentPrintedJobs.clear();
    _unregisteredActiveAreas.clear();
    _devicePrinters.clear();
    _devicePrintersFetchedAt.reset();
    const bool hadPoll = _lastPollAt.has_value();
    _lastPollAt.reset();
    _notify();
    // lastPollAtChanged is emitted only when there was a poll time to forget.
    if (hadPoll) {
        Q_EMIT lastPollAtChanged();
    }
}

QCoro::Task<> AgentState::replaceBindings(QList<PrinterBinding> bindings) {
    // Captures the parameter by reference. It lives in this coroutine's frame, which stays alive
    // until updating finishes, even when the change runs later once an earlier save passes the
    // turn.
    auto updating = updateConfig([&bindings](const AgentConfig& latest) {
        AgentConfig::Changes changes;
        changes.bindings = std::move(bindings);
        return std::optional<AgentConfig>(latest.copyWith(changes));
    });
    co_await updating;
}

QCoro::Task<> AgentState::updatePrinterForBinding(QString bindingId, PrinterConfig printer) {
    // The time is taken at the call, not when the turn arrives.
    const QDateTime at = _clock->now();
    auto updating = updateConfig([&](const AgentConfig& latest) -> std::optional<AgentConfig> {
        QList<PrinterBinding> bindings = latest.bindings();
        bool found = false;
        for (PrinterBinding& binding : bindings) {
            // Every binding with this id is updated. When none matches, none is returned and
            // nothing is saved.
            if (binding.id() == bindingId) {
                PrinterBinding::Changes changes;
                changes.printer = printer;
                changes.localUpdatedAt = at;
                binding = binding.copyWith(changes);
                found = true;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        AgentConfig::Changes changes;
        changes.bindings = std::move(bindings);
        return latest.copyWith(changes);
    });
    co_await updating;
}

void AgentState::setLifecycle(AgentLifecycle lifecycle) {
    if (_lifecycle == lifecycle) {
        return;
    }
    _lifecycle = lifecycle;
    _notify();
}

void AgentState::recordError(const QString& text) {
    _lastError = text;
    // Always signals and switches to networkError, even for the same text. clearError does not
    // restore the lifecycle.
    _lifecycle = AgentLifecycle::networkError;
    _notify();
}

void AgentState::clearError() {
    if (!_lastError) {
        return;
    }
    _lastError.reset();
    _notify();
}

void AgentState::recordPrintedJob(const QString& uuid, const QString& displayLabel,
                                  const nlohmann::ordered_json& payload, const QString& serviceAreaId,
                                  std::optional<int> venueTimezoneOffsetMinutes) {
    PrintedJobRecord record;
    record.uuid = uuid;
    record.printedAt = _clock->now().toLocalTime();
    record.serviceAreaId = serviceAreaId;
    record.payload = payload;
    record.displayLabel = displayLabel;
    record.venueTimezoneOffsetMinutes = venueTimezoneOffsetMinutes;
    // Newest first; past kRecentPrintedJobsLimit the oldest records are dropped.
    _recentPrintedJobs.prepend(std::move(record));
    while (_recentPrintedJobs.size() > kRecentPrintedJobsLimit) {
        _recentPrintedJobs.removeLast();
    }
    _notify();
}

void AgentState::setLocalIngestState(std::optional<int> port, std::optional<QString> error) {
    if (_localIngestPort == port && _localIngestError == error) {
        return;
    }
    _localIngestPort = port;
    _localIngestError = std::move(error);
    _notify();
}

void AgentState::setCashMachineEventPort(std::optional<int> port) {
    if (_cashMachineEventPort == port) {
        return;
    }
    _cashMachineEventPort = port;
    _notify();
}

void AgentState::setCashMachinePaymentProgress(std::optional<CashMachinePaymentProgress> progress) {
    _cashMachinePaymentProgress = std::move(progress);
    _notify();
}

void AgentState::recordCashMachineEvent(const CashMachineEvent& event) {
    // Events without progress are ignored, as are events arriving while no payment is being
    // tracked.
    if (!event.hasProgress() || !_cashMachinePaymentProgress) {
        return;
    }
    _cashMachinePaymentProgress = _cashMachinePaymentProgress->merge(event, now());
    _notify();
}

void AgentState::setCashMachinePaymentToCheck(std::optional<QString> message) {
    if (_cashMachinePaymentToCheck == message) {
        return;
    }
    _cashMachinePaymentToCheck = std::move(message);
    _notify();
}

void AgentState::setPaymentActive(bool active) {
    if (_paymentActive == active) {
        return;
    }
    _paymentActive = active;
    _notify();
}

template <SettingValue T>
QCoro::Task<bool> AgentState::_changeSetting(Setting<T> setting, T AgentStateSettings::*field, T value,
                                             std::function<void()> alsoChange,
                                             std::function<QCoro::Task<>()> alsoSave) {
    // An unchanged value returns false without saving. The setting is stored, then alsoSave runs,
    // then memory and alsoChange follow. True means the value was applied.
    if (_settings.*field == value) {
        co_return false;
    }
    const LifeToken::Watch alive = _life.watch();
    auto saving = _storage->save(setting, value);
    co_await saving;
    if (alsoSave) {
        auto savingAlso = alsoSave();
        co_await savingAlso;
    }
    // Checked after both writes. A destroyed state still has its stores written, but memory is
    // left alone.
    if (!alive) {
        co_return false;
    }
    _settings.*field = std::move(value);
    if (alsoChange) {
        alsoChange();
    }
    _notify();
    co_return true;
}

QCoro::Task<> AgentState::setKioskEnabled(bool enabled) {
    auto changing = _changeSetting(settings::kioskEnabled, &AgentStateSettings::kioskEnabled, enabled,
                                   [this, enabled] { _kioskChromeHidden = enabled; });
    co_await changing;
}

void AgentState::toggleKioskChrome() {
    _kioskChromeHidden = !_kioskChromeHidden;
    _notify();
}

void AgentState::showKioskChrome() {
    if (!_kioskChromeHidden) {
        return;
    }
    _kioskChromeHidden = false;
    _notify();
}

QCoro::Task<> AgentState::setSelfOrderKioskMode(bool enabled) {
    const LifeToken::Watch alive = _life.watch();
    const bool wasChosen = _deviceUseChosen;
    auto changing = _changeSetting(settings::selfOrderKioskMode, &AgentStateSettings::selfOrderKioskMode,
                                   enabled, [this] { _deviceUseChosen = true; });
    // When the value changed, alsoChange has already marked the choice and notified.
    if (co_await changing || !alive) {
        co_return;
    }
    // An unchanged value still counts as a choice. It notifies only on the first choice, because
    // the start screen depends on it.
    _deviceUseChosen = true;
    if (!wasChosen) {
        _notify();
    }
}

void AgentState::markDeviceUseChosen() {
    // Emits nothing; the choice shows at the next notification.
    _deviceUseChosen = true;
}

QCoro::Task<> AgentState::setCashMachineTestEnabled(bool enabled) {
    auto changing = _changeSetting(settings::cashMachineTestEnabled,
                                   &AgentStateSettings::cashMachineTestEnabled, enabled);
    co_await changing;
}

QCoro::Task<> AgentState::setLanIngestEnabled(bool enabled) {
    auto changing =
        _changeSetting(settings::localIngestLanEnabled, &AgentStateSettings::lanIngestEnabled, enabled);
    co_await changing;
}

QCoro::Task<> AgentState::setPosBaseUrl(QString url) {
    QString value = url.trimmed();
    if (value.isEmpty()) {
        // A blank address falls back to the default.
        value = defaultPosBaseUrl();
    }
    auto changing = _changeSetting(settings::posBaseUrl, &AgentStateSettings::posBaseUrl, std::move(value));
    co_await changing;
}

QCoro::Task<> AgentState::setStandalonePosUrl(std::optional<QString> url) {
    std::optional<QString> value;
    // A blank address becomes none, which clears the setting.
    if (url && !url->trimmed().isEmpty()) {
        value = url->trimmed();
    }
    // The venue code in the address prefills the pairing key later on.
    std::function<QCoro::Task<>()> saveVenueCode;
    // Written after the address itself, and only when the address yields a code.
    if (const std::optional<QString> code = venueCodeFromPosUrl(value)) {
        saveVenueCode = [storage = _storage, code = *code] {
            return storage->save(settings::posVenueCode, code);
        };
    }
    auto changing = _changeSetting(
        settings::standalonePosUrl, &AgentStateSettings::standalonePosUrl, std::move(value),
        [this] { _posOnlySecondaryView.reset(); }, std::move(saveVenueCode));
    co_await changing;
}

void AgentState::requestPosReload(bool hard) {
    _posReloadHard = hard;
    // Each request bumps a counter, so watchers see a new request even when it repeats the last
    // one. The hard flag is the latest request's.
    ++_posReloadRequests;
    _notify();
}

void AgentState::requestServerSync() {
    ++_serverSyncRequests;
    _notify();
}

void AgentState::requestPrinterWarmUp() {
    ++_printerWarmUpRequests;
    _notify();
}

void AgentState::setAppVersion(std::optional<int> patch, std::optional<int> build) {
    if (_appPatch == patch && _appBuild == build) {
        return;
    }
    _appPatch = patch;
    _appBuild = build;
    _notify();
}

void AgentState::setLastPollAt(const QDateTime& at) {
    // Emits only lastPollAtChanged, not changed(), and does so even for the same time.
    _lastPollAt = at;
    Q_EMIT lastPollAtChanged();
}

QCoro::Task<std::optional<CashMachineConfig>> AgentState::loadCashMachineConfig() {
    const LifeToken::Watch alive = _life.watch();
    auto loading = _storage->loadCashMachineConfig();
    std::optional<CashMachineConfig> config = co_await loading;
    // The loaded configuration is returned even when the state is gone.
    if (alive) {
        _cashMachineConfig = config;
        _notify();
    }
    co_return config;
}

QCoro::Task<> AgentState::saveCashMachineConfig(CashMachineConfig config) {
    auto saving = _storage->saveCashMachineConfig(config);
    co_await saving;
    _cashMachineConfig = std::move(config);
    _notify();
}

QCoro::Task<> AgentState::forgetCashMachineConfig() {
    auto forgetting = _storage->forgetCashMachineConfig();
    co_await forgetting;
    _cashMachineConfig.reset();
    _notify();
}

QCoro::Task<> AgentState::loadDevicePrinters() {
    const LifeToken::Watch alive = _life.watch();
    auto loading = _storage->load(settings::devicePrinters);
    const nlohmann::ordered_json cached = co_await loading;
    // A cache that is not an array leaves the current list alone.
    if (!alive || !cached.is_array()) {
        co_return;
    }
    QList<DevicePrinter> printers;
    for (const auto& entry : cached) {
        try {
            printers.append(DevicePrinter::fromJson(entry));
        } catch (const std::exception& error) {
            // An unreadable entry is skipped and logged; the readable ones are kept.
            logWarning(QStringLiteral("Skipped an unreadable cached device printer"), error);
        }
    }
    _devicePrinters = std::move(printers);
    _notify();
}

QCoro::Task<> AgentState::setDevicePrinters(QList<DevicePrinter> printers) {
    const LifeToken::Watch alive = _life.watch();
    // The fetch time is recorded on every call, even when nothing is saved.
    _devicePrintersFetchedAt = _clock->now();
    // Storage is rewritten only when the list differs beyond last-seen times. Memory is replaced
    // in every case, so fresh last-seen times still show.
    if (!sameDevicePrinters(printers, _devicePrinters)) {
        nlohmann::ordered_json cache = nlohmann::ordered_json::array();
        for (const DevicePrinter& printer : printers) {
            cache.push_back(printer.toCacheJson());
        }
        auto saving = _storage->save(settings::devicePrinters, std::move(cache));
        co_await saving;
        if (!alive) {
            co_return;
        }
    }
    _devicePrinters = std::move(printers);
    _notify();
}

void AgentState::setUnregisteredActiveAreas(QSet<QString> areaIds) {
    // An equal set changes nothing and emits nothing.
    if (areaIds == _unregisteredActiveAreas) {
        return;
    }
    _unregisteredActiveAreas = std::move(areaIds);
    _notify();
}

void AgentState::setPosOnlySecondaryView(std::optional<SecondaryDisplayView> view) {
    // An equal view changes nothing and emits nothing.
    if (view == _posOnlySecondaryView) {
        return;
    }
    _posOnlySecondaryView = std::move(view);
    _notify();
}

} // namespace vostrel
