#include "state/agent_state.h"

#include "config/config_storage.h"
#include "config/default_urls.h"
#include "config/server_url_policy.h"
#include "data/api/api_client.h"
#include "data/api/dtos/service_areas_dto.h"
#include "data/api/venue_api.h"
#include "services/network/local_network_address.h"
#include "services/printing/print_config_store.h"
#include "shared/logger.h"
#include "state/start_screen_facts.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>

namespace vostrel {

namespace {

AgentLifecycle initialLifecycle(const std::optional<AgentConfig>& config) {
    if (!config || !config->isUsable()) {
        return AgentLifecycle::unpaired;
    }
    return config->bindings().isEmpty() ? AgentLifecycle::needsPrinterSetup : AgentLifecycle::idle;
}

// Two device printer lists are the same for the screens when everything but the last-seen time
// matches, position by position: the heartbeat moves that time every minute.
bool sameDevicePrinters(const QList<DevicePrinterDto>& a, const QList<DevicePrinterDto>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const DevicePrinterDto& x = a.at(i);
        const DevicePrinterDto& y = b.at(i);
        if (x.agentUuid != y.agentUuid || x.serviceAreaId != y.serviceAreaId ||
            x.serviceAreaName != y.serviceAreaName || x.label != y.label ||
            x.connectionType != y.connectionType || x.online != y.online || x.deviceName != y.deviceName ||
            x.platform != y.platform || x.roles != y.roles) {
            return false;
        }
    }
    return true;
}

SecondaryDisplayMode secondaryModeOf(const QString& wire) {
    return fromWire<SecondaryDisplayMode>(wire);
}

SecondarySlideTransition transitionOf(const QString& wire) {
    return fromWire<SecondarySlideTransition>(wire);
}

bool secondaryDiffers(const AgentConfig& config, const SecondaryDisplayDto& display) {
    return config.secondaryDisplayMode() != secondaryModeOf(display.mode) ||
           config.venueSecondaryImageUrls() != display.imageUrls ||
           config.secondarySlideTransition() != transitionOf(display.transition) ||
           config.secondarySlideIntervalSeconds() != display.intervalSeconds ||
           config.customerDisplayUrl() != display.customerDisplayUrl;
}

AgentConfig::Changes secondaryChanges(const SecondaryDisplayDto& display) {
    AgentConfig::Changes changes;
    changes.secondaryDisplayMode = secondaryModeOf(display.mode);
    changes.secondarySlideTransition = transitionOf(display.transition);
    changes.venueSecondaryImageUrls = display.imageUrls;
    changes.secondaryImageUrls = QStringList();
    changes.secondarySlideIntervalSeconds = display.intervalSeconds;
    changes.customerDisplayUrl = display.customerDisplayUrl;
    return changes;
}

QStringList uniqueActiveAreaIds(const AgentConfig& config) {
    QStringList ids;
    for (const PrinterBinding& binding : config.bindings()) {
        if (binding.isActive() && !ids.contains(binding.serviceAreaId())) {
            ids.append(binding.serviceAreaId());
        }
    }
    return ids;
}

QString bracedList(const QStringList& ids) {
    return QStringLiteral("{") + ids.join(QStringLiteral(", ")) + QStringLiteral("}");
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
    _posOnlyRefreshTimer.setInterval(kPosOnlySecondaryRefresh);
    connect(&_posOnlyRefreshTimer, &QTimer::timeout, this, [this] { refreshPosOnlySecondary(); });
    _posOnlyRefreshTimer.start();
    refreshPosOnlySecondary();
}

AgentState::~AgentState() {
    *_alive = false;
    _posOnlyRefreshTimer.stop();
}

void AgentState::_notify() {
    Q_EMIT changed();
}

PrintConfigStore& AgentState::printRouting() {
    if (!_printRouting) {
        _printRouting = std::make_unique<PrintConfigStore>(_storage, _clock);
    }
    return *_printRouting;
}

// --- derived

bool AgentState::isPaired() const {
    return _config && _config->isUsable();
}

bool AgentState::isPosOnlyMode() const {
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
    return slug.isEmpty() ? std::nullopt : std::optional<QString>(slug);
}

std::optional<QString> AgentState::venuePosUrl() const {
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
    return _settings.selfOrderKioskMode && selfOrderUrlFromPosUrl(venuePosUrl()).has_value();
}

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
    return isPaired() || (posOnlyServerBaseUrl().has_value() && posOnlyVenueSlug().has_value());
}

QList<DevicePrinterDto> AgentState::printersOnOtherDevices() const {
    const QString ownId = _config ? _config->agentId() : QString();
    QList<DevicePrinterDto> result;
    for (const DevicePrinterDto& printer : _devicePrinters) {
        if (!printer.agentUuid.isEmpty() && printer.agentUuid != ownId) {
            result.append(printer);
        }
    }
    return result;
}

SecondaryDisplayView AgentState::rawSecondaryView() const {
    if (!isPaired()) {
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
    if (_settings.brand == brand) {
        return;
    }
    _settings.brand = brand;
    _notify();
}

QCoro::Task<> AgentState::saveConfig(AgentConfig config) {
    co_await _saveConfigUnchecked(std::move(config));
}

QCoro::Task<> AgentState::_saveConfigUnchecked(AgentConfig config) {
    auto saving = _storage->save(config);
    co_await saving;
    const bool hasBindings = !config.bindings().isEmpty();
    _config = std::move(config);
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
    auto clearing = _storage->clear();
    co_await clearing;
    _config.reset();
    _lifecycle = AgentLifecycle::unpaired;
    _lastError.reset();
    _recentPrintedJobs.clear();
    _unregisteredActiveAreas.clear();
    _devicePrinters.clear();
    _devicePrintersFetchedAt.reset();
    const bool hadPoll = _lastPollAt.has_value();
    _lastPollAt.reset();
    printRouting().reset();
    _notify();
    if (hadPoll) {
        Q_EMIT lastPollAtChanged();
    }
}

QCoro::Task<> AgentState::replaceBindings(QList<PrinterBinding> bindings) {
    if (!_config) {
        co_return;
    }
    AgentConfig::Changes changes;
    changes.bindings = std::move(bindings);
    co_await _saveConfigUnchecked(_config->copyWith(changes));
}

QCoro::Task<> AgentState::updatePrinterForBinding(QString bindingId, PrinterConfig printer) {
    if (!_config) {
        co_return;
    }
    QList<PrinterBinding> bindings = _config->bindings();
    bool found = false;
    for (PrinterBinding& binding : bindings) {
        if (binding.id() == bindingId) {
            PrinterBinding::Changes changes;
            changes.printer = printer;
            changes.localUpdatedAt = _clock->now();
            binding = binding.copyWith(changes);
            found = true;
        }
    }
    if (!found) {
        co_return;
    }
    co_await replaceBindings(std::move(bindings));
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

void AgentState::setPaymentActive(bool active) {
    if (_paymentActive == active) {
        return;
    }
    _paymentActive = active;
    _notify();
}

QCoro::Task<> AgentState::setKioskEnabled(bool enabled) {
    if (_settings.kioskEnabled == enabled) {
        co_return;
    }
    auto saving = _storage->saveKioskEnabled(enabled);
    co_await saving;
    _settings.kioskEnabled = enabled;
    _kioskChromeHidden = enabled;
    _notify();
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
    const bool modeChanged = _settings.selfOrderKioskMode != enabled;
    if (modeChanged) {
        auto saving = _storage->saveSelfOrderKioskMode(enabled);
        co_await saving;
    }
    const bool wasChosen = _deviceUseChosen;
    _settings.selfOrderKioskMode = enabled;
    _deviceUseChosen = true;
    if (modeChanged || !wasChosen) {
        _notify();
    }
}

void AgentState::markDeviceUseChosen() {
    _deviceUseChosen = true;
}

QCoro::Task<> AgentState::setCashMachineTestEnabled(bool enabled) {
    if (_settings.cashMachineTestEnabled == enabled) {
        co_return;
    }
    auto saving = _storage->saveCashMachineTestEnabled(enabled);
    co_await saving;
    _settings.cashMachineTestEnabled = enabled;
    _notify();
}

QCoro::Task<> AgentState::setLanIngestEnabled(bool enabled) {
    if (_settings.lanIngestEnabled == enabled) {
        co_return;
    }
    auto saving = _storage->saveLocalIngestLanEnabled(enabled);
    co_await saving;
    _settings.lanIngestEnabled = enabled;
    _notify();
}

QCoro::Task<> AgentState::setPosBaseUrl(QString url) {
    QString value = url.trimmed();
    if (value.isEmpty()) {
        value = defaultPosBaseUrl();
    }
    if (value == _settings.posBaseUrl) {
        co_return;
    }
    auto saving = _storage->savePosBaseUrl(value);
    co_await saving;
    _settings.posBaseUrl = value;
    _notify();
}

QCoro::Task<> AgentState::setStandalonePosUrl(std::optional<QString> url) {
    std::optional<QString> value;
    if (url && !url->trimmed().isEmpty()) {
        value = url->trimmed();
    }
    if (value == _settings.standalonePosUrl) {
        co_return;
    }
    QPointer<AgentState> self(this);
    auto saving = _storage->saveStandalonePosUrl(value);
    co_await saving;
    if (const std::optional<QString> code = venueCodeFromPosUrl(value)) {
        auto savingCode = _storage->savePosVenueCode(*code);
        co_await savingCode;
    }
    if (!self) {
        co_return;
    }
    _settings.standalonePosUrl = value;
    _posOnlySecondaryView.reset();
    _notify();
    refreshPosOnlySecondary();
}

void AgentState::requestPosReload(bool hard) {
    _posReloadHard = hard;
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
    _lastPollAt = at;
    Q_EMIT lastPollAtChanged();
}

QCoro::Task<std::optional<CashMachineConfig>> AgentState::loadCashMachineConfig() {
    QPointer<AgentState> self(this);
    auto loading = _storage->loadCashMachineConfig();
    std::optional<CashMachineConfig> config = co_await loading;
    if (self) {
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

void AgentState::setEventReporter(EventReporter reporter) {
    _eventReporter = std::move(reporter);
}

void AgentState::reportEvent(const QString& type, const QString& message,
                             const nlohmann::ordered_json& meta) {
    if (_eventReporter) {
        _eventReporter(type, message, meta);
    }
}

QCoro::Task<> AgentState::loadDevicePrinters() {
    QPointer<AgentState> self(this);
    auto loading = _storage->loadDevicePrinters();
    const nlohmann::ordered_json cached = co_await loading;
    if (!self || !cached.is_array()) {
        co_return;
    }
    QList<DevicePrinterDto> printers;
    for (const auto& entry : cached) {
        try {
            printers.append(DevicePrinterDto::fromJson(entry));
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Skipped an unreadable cached device printer"), error);
        }
    }
    _devicePrinters = std::move(printers);
    _notify();
}

QCoro::Task<> AgentState::_applyDevicePrinters(QList<DevicePrinterDto> printers) {
    QPointer<AgentState> self(this);
    _devicePrintersFetchedAt = _clock->now();
    if (!sameDevicePrinters(printers, _devicePrinters)) {
        nlohmann::ordered_json cache = nlohmann::ordered_json::array();
        for (const DevicePrinterDto& printer : printers) {
            cache.push_back(printer.toCacheJson());
        }
        auto saving = _storage->saveDevicePrinters(std::move(cache));
        co_await saving;
        if (!self) {
            co_return;
        }
    }
    _devicePrinters = std::move(printers);
    _notify();
}

// --- with the backend

QCoro::Task<QStringList> AgentState::refreshServerSnapshot(ApiClient& api) {
    if (!_config) {
        co_return QStringList();
    }
    QPointer<AgentState> self(this);
    VenuePrintersResponseDto answer;
    try {
        auto fetching = VenueApi(api).getVenuePrinters();
        answer = co_await fetching;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
        co_return QStringList();
    }
    if (!self) {
        co_return QStringList();
    }
    try {
        co_await _applyDevicePrinters(answer.devicePrinters);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
        co_return QStringList();
    }
    if (!self || !_config) {
        co_return QStringList();
    }

    QStringList changedOnServer;
    bool serverTimesChanged = false;
    QList<PrinterBinding> bindings = _config->bindings();
    for (PrinterBinding& binding : bindings) {
        if (!binding.isActive()) {
            continue;
        }
        const auto server =
            std::find_if(answer.bindings.cbegin(), answer.bindings.cend(), [&](const auto& dto) {
                return dto.serviceAreaId == binding.serviceAreaId() && dto.updatedAt.has_value();
            });
        if (server == answer.bindings.cend()) {
            continue;
        }
        if (binding.serverUpdatedAt() != server->updatedAt) {
            serverTimesChanged = true;
            PrinterBinding::Changes changes;
            changes.serverUpdatedAt = server->updatedAt;
            binding = binding.copyWith(changes);
        }
        if (binding.pushedAt() && *server->updatedAt > *binding.pushedAt() &&
            !changedOnServer.contains(binding.serviceAreaId())) {
            changedOnServer.append(binding.serviceAreaId());
        }
    }
    const bool displayDiffers =
        answer.secondaryDisplay && secondaryDiffers(*_config, *answer.secondaryDisplay);
    if (changedOnServer.isEmpty() && !displayDiffers && !serverTimesChanged) {
        co_return changedOnServer;
    }
    AgentConfig::Changes changes =
        answer.secondaryDisplay ? secondaryChanges(*answer.secondaryDisplay) : AgentConfig::Changes{};
    changes.bindings = bindings;
    try {
        co_await _saveConfigUnchecked(_config->copyWith(changes));
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
    }
    co_return changedOnServer;
}

QCoro::Task<> AgentState::pushBindingsToServer(ApiClient& api) {
    if (!_config) {
        co_return;
    }
    QPointer<AgentState> self(this);
    const QList<PrinterBinding> publishable = _config->publishableBindings();
    QList<VenuePrinterBindingDto> sent;
    QSet<QString> sentIds;
    for (const PrinterBinding& binding : publishable) {
        VenuePrinterBindingDto dto;
        dto.serviceAreaId = binding.serviceAreaId();
        dto.ip = binding.printer().ip();
        dto.port = binding.printer().port();
        dto.paperWidth = binding.printer().paperWidth();
        dto.mdnsHostname = binding.printer().mdnsHostname();
        dto.discoveryMethod = binding.printer().discoveryMethod();
        dto.profile = PrinterProfile::epsonTmSeries;
        dto.deliveryMode = PrintDeliveryMode::agent;
        sent.append(dto);
        sentIds.insert(binding.id());
    }
    auto putting = VenueApi(api).putVenuePrinters(sent);
    const QList<VenuePrinterBindingDto> answer = co_await putting;
    if (!self || !_config) {
        co_return;
    }
    const QDateTime now = _clock->now();
    QList<PrinterBinding> bindings = _config->bindings();
    for (PrinterBinding& binding : bindings) {
        if (!sentIds.contains(binding.id())) {
            continue;
        }
        const auto server = std::find_if(answer.cbegin(), answer.cend(), [&](const auto& dto) {
            return dto.serviceAreaId == binding.serviceAreaId();
        });
        if (server == answer.cend()) {
            continue;
        }
        const QDateTime at = server->updatedAt.value_or(now);
        PrinterBinding::Changes changes;
        changes.pushedAt = at;
        changes.serverUpdatedAt = at;
        binding = binding.copyWith(changes);
    }
    co_await replaceBindings(std::move(bindings));
}

QCoro::Task<> AgentState::pullBindingsFromServer(ApiClient& api, QMap<QString, QString> areas) {
    if (!_config) {
        co_return;
    }
    QPointer<AgentState> self(this);
    auto fetching = VenueApi(api).getVenuePrinters();
    const VenuePrintersResponseDto answer = co_await fetching;
    if (!self || !_config) {
        co_return;
    }
    const QDateTime now = _clock->now();

    // A printer bound to this PC over Bluetooth or USB keeps its area: the server's network
    // printer for that area comes in paused.
    QSet<QString> areasWithLocalPrinter;
    QList<PrinterBinding> kept;
    for (const PrinterBinding& binding : _config->bindings()) {
        const bool local = binding.printer().connectionType() != PrinterConnectionType::network;
        if (!binding.isActive() || local) {
            kept.append(binding);
        }
        if (binding.isActive() && local) {
            areasWithLocalPrinter.insert(binding.serviceAreaId());
        }
    }

    QList<PrinterBinding> pulled;
    for (const VenuePrinterBindingDto& dto : answer.bindings) {
        if (!areas.contains(dto.serviceAreaId)) {
            continue;
        }
        PrinterConfig::Fields printer;
        printer.ip = dto.ip;
        printer.port = dto.port;
        printer.paperWidth = dto.paperWidth;
        printer.mdnsHostname = dto.mdnsHostname;
        printer.discoveryMethod = dto.discoveryMethod;
        printer.profile = PrinterProfile::epsonTmSeries;
        printer.cashDrawerPin = CashDrawerPin::pin2;
        printer.qrPrintMode = QrPrintMode::raster;
        const QDateTime at = dto.updatedAt.value_or(now);
        PrinterBinding::Fields fields;
        fields.id = generateBindingId();
        fields.serviceAreaId = dto.serviceAreaId;
        fields.serviceAreaName = areas.value(dto.serviceAreaId);
        fields.printer = PrinterConfig(printer);
        fields.localUpdatedAt = at;
        fields.pushedAt = at;
        fields.serverUpdatedAt = at;
        fields.activation = areasWithLocalPrinter.contains(dto.serviceAreaId) ? BindingActivation::paused
                                                                              : BindingActivation::active;
        fields.roles = allPrintRoles();
        pulled.append(PrinterBinding(std::move(fields)));
    }

    AgentConfig::Changes changes =
        answer.secondaryDisplay ? secondaryChanges(*answer.secondaryDisplay) : AgentConfig::Changes{};
    changes.bindings = pulled + kept;
    co_await _saveConfigUnchecked(_config->copyWith(changes));
}

QCoro::Task<> AgentState::reconcileServiceAreaRegistration(ApiClient& api) {
    co_await _register(api, false);
}

QCoro::Task<> AgentState::registerActiveAreas(ApiClient& api) {
    co_await _register(api, true);
}

QCoro::Task<> AgentState::_register(ApiClient& api, bool forced) {
    QPointer<AgentState> self(this);
    // Each round that prunes drops at least one binding, so this ends.
    while (self && _config) {
        const QStringList activeAreas = uniqueActiveAreaIds(*_config);
        QStringList ids = activeAreas;
        for (const QString& id : printRouting().assignedAreaIds()) {
            if (!ids.contains(id)) {
                ids.append(id);
            }
        }
        if (ids.isEmpty() && !forced) {
            if (!_unregisteredActiveAreas.isEmpty()) {
                _unregisteredActiveAreas.clear();
                _notify();
            }
            co_return;
        }
        RegisterAreasRequestDto request = RegisterAreasRequestDto::fromConfig(*_config, ids);
        request.appPatch = _appPatch;
        auto registering = VenueApi(api).registerAreas(std::move(request));
        const RegisterAreasResponseDto answer = co_await registering;
        if (!self || !_config) {
            co_return;
        }

        QList<PrinterBinding> kept = _config->bindings();
        if (_pruneStaleAreas(answer.staleServiceAreaIds, kept)) {
            AgentConfig::Changes changes;
            changes.bindings = kept;
            co_await _saveConfigUnchecked(_config->copyWith(changes));
            for (const QString& id : answer.staleServiceAreaIds) {
                _unregisteredActiveAreas.remove(id);
            }
            continue;
        }

        QSet<QString> registered;
        for (const ServiceAreaDto& area : answer.registered) {
            registered.insert(area.id);
        }
        QSet<QString> unregistered;
        QStringList unregisteredInOrder;
        for (const QString& id : activeAreas) {
            if (!registered.contains(id)) {
                unregistered.insert(id);
                unregisteredInOrder.append(id);
            }
        }
        if (!unregisteredInOrder.isEmpty()) {
            logWarning(
                QStringLiteral(
                    "Service area registration incomplete — active locally but not confirmed by server: ") +
                bracedList(unregisteredInOrder));
        }
        if (unregistered != _unregisteredActiveAreas) {
            _unregisteredActiveAreas = unregistered;
            _notify();
        }
        co_return;
    }
}

bool AgentState::_pruneStaleAreas(const QStringList& staleIds, QList<PrinterBinding>& bindings) {
    if (!_config || staleIds.isEmpty()) {
        return false;
    }
    QStringList dropped;
    QList<PrinterBinding> kept;
    for (const PrinterBinding& binding : bindings) {
        if (staleIds.contains(binding.serviceAreaId())) {
            dropped.append(binding.serviceAreaName() + QStringLiteral(" (") + binding.serviceAreaId() +
                           QStringLiteral(")"));
        } else {
            kept.append(binding);
        }
    }
    if (dropped.isEmpty()) {
        return false;
    }
    logWarning(QStringLiteral("Dropped service area(s) the venue has deleted: ") +
               dropped.join(QStringLiteral(", ")));
    bindings = kept;
    return true;
}

QCoro::Task<> AgentState::refreshVenueFeatures(ApiClient& api) {
    QPointer<AgentState> self(this);
    auto fetching = VenueApi(api).getServiceAreasResponse();
    const ServiceAreasResponseDto answer = co_await fetching;
    if (!self || !_config || _config->cashierStationsEnabled() == answer.cashierPrintStationsEnabled) {
        co_return;
    }
    AgentConfig::Changes changes;
    changes.cashierStationsEnabled = answer.cashierPrintStationsEnabled;
    co_await _saveConfigUnchecked(_config->copyWith(changes));
}

QCoro::Task<> AgentState::refreshDevicePrinters(ApiClient& api) {
    QPointer<AgentState> self(this);
    try {
        auto fetching = VenueApi(api).getVenuePrinters();
        const VenuePrintersResponseDto answer = co_await fetching;
        if (!self) {
            co_return;
        }
        co_await _applyDevicePrinters(answer.devicePrinters);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Device printer refresh failed (keeping the cached list)"), error);
    }
}

QCoro::Task<> AgentState::refreshPosOnlySecondary() {
    if (isPaired() || !_settings.standalonePosUrl || _settings.standalonePosUrl->isEmpty()) {
        co_return;
    }
    const std::optional<QString> standalone = _settings.standalonePosUrl;
    const std::optional<QString> base = serverBaseFromPosUrl(standalone);
    const QString slug = venueSlugFromPosUrl(standalone);
    if (!base || slug.isEmpty()) {
        co_return;
    }
    if (!_network) {
        _network = new QNetworkAccessManager(this);
    }
    const std::shared_ptr<bool> alive = _alive;
    try {
        QNetworkRequest request(
            QUrl(*base + QStringLiteral("/general/") + slug + QStringLiteral("/secondary-display")));
        request.setTransferTimeout(10000);
        QNetworkReply* reply = _network->get(request);
        auto waiting = qCoro(reply).waitForFinished();
        co_await waiting;
        reply->deleteLater();
        if (!*alive) {
            co_return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status == 0) {
            throw std::runtime_error(reply->errorString().toStdString());
        }
        if (status != 200) {
            co_return;
        }
        const QByteArray body = reply->readAll();
        const auto json = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size());
        if (!json.is_object() || !json.contains("secondary_display") ||
            !json["secondary_display"].is_object()) {
            throw std::runtime_error("the answer has no secondary_display object");
        }
        const SecondaryDisplayDto display = SecondaryDisplayDto::fromJson(json["secondary_display"]);
        // The settings may have changed while the answer was on its way.
        if (isPaired() || _settings.standalonePosUrl != standalone) {
            co_return;
        }
        SecondaryDisplayView view;
        view.mode = secondaryModeOf(display.mode);
        view.imageUrls = display.imageUrls;
        view.transition = transitionOf(display.transition);
        view.intervalSeconds = display.intervalSeconds;
        view.mirrorUrl = display.customerDisplayUrl.isEmpty() ? standalone : display.customerDisplayUrl;
        _posOnlySecondaryView = view;
        _notify();
    } catch (const std::exception& error) {
        if (*alive) {
            logWarning(QStringLiteral("POS-only secondary display fetch failed"), error);
        }
    }
}

std::optional<QString> AgentState::cashMachineEventUrl(const QString& machineHost) const {
    if (!_localIngestPort || !_settings.lanIngestEnabled) {
        return std::nullopt;
    }
    const std::optional<QString> local = LocalNetworkAddress::towards(machineHost);
    if (!local) {
        return std::nullopt;
    }
    return QStringLiteral("http://") + *local + QStringLiteral(":") + QString::number(*_localIngestPort) +
           QStringLiteral("/glory/event");
}

std::optional<QString> AgentState::cashMachineEventHost(const QString& machineHost) const {
    if (!_cashMachineEventPort) {
        return std::nullopt;
    }
    return LocalNetworkAddress::towards(machineHost);
}

} // namespace vostrel
