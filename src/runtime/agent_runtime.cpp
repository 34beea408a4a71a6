#include "runtime/agent_runtime.h"

#include "config/config_storage.h"
#include "data/api/dtos/heartbeat_response_dto.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/runtime_local_intake.h"
#include "services/heartbeat/heartbeat_request_dto.h"
#include "services/heartbeat/heartbeat_scheduler.h"
#include "services/jobs/job_processor.h"
#include "services/lan/local_ingest_server.h"
#include "services/network/local_network_address.h"
#include "services/network/network_change_watcher.h"
#include "services/printing/print_config_store.h"
#include "services/printing/print_route_resolver.h"
#include "services/printing/printer_availability.h"
#include "services/printing/printer_rediscovery.h"
#include "shared/agent_exceptions.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

#include <QtCore/QRegularExpression>

#include <qcoro/qcorotimer.h>

namespace vostrel {

namespace {

constexpr int kShortReasonLimit = 160;
constexpr int kShortReasonKeep = 157;
constexpr qint64 kRecentPrintSeconds = 300;
constexpr std::chrono::milliseconds kDrainCheck{200};
constexpr std::chrono::seconds kExitFlushLimit{5};

bool sameIdentity(const ApiClient& api, const AgentConfig& config) {
    return api.agentId() == config.agentId() && api.baseUrl() == config.serverUrl() &&
           api.hasSecret(config.agentSecret());
}

QList<PrinterConfig> activeBluetoothPrinters(const AgentConfig& config) {
    QList<PrinterConfig> printers;
    QStringList keys;
    for (const PrinterBinding& binding : config.bindings()) {
        if (!binding.isActive() || binding.printer().connectionType() != PrinterConnectionType::bluetooth) {
            continue;
        }
        const QString key = binding.printer().deviceKey();
        const qsizetype at = keys.indexOf(key);
        if (at >= 0) {
            printers[at] = binding.printer();
        } else {
            keys.append(key);
            printers.append(binding.printer());
        }
    }
    return printers;
}

} // namespace

QString printerWarmUpTriggerName(PrinterWarmUpTrigger trigger) {
    switch (trigger) {
    case PrinterWarmUpTrigger::startup:
        return QStringLiteral("startup");
    case PrinterWarmUpTrigger::setupSaved:
        return QStringLiteral("setupSaved");
    case PrinterWarmUpTrigger::appResumed:
        return QStringLiteral("appResumed");
    case PrinterWarmUpTrigger::posRequest:
        return QStringLiteral("posRequest");
    }
    return QString();
}

QString shortFailureReason(const QString& message) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString reason = message;
    reason.replace(whiteSpace, QStringLiteral(" "));
    reason = reason.trimmed();
    if (reason.size() > kShortReasonLimit) {
        reason = reason.left(kShortReasonKeep) + QStringLiteral("...");
    }
    return reason;
}

AgentRuntime::AgentRuntime(Parts parts, QObject* parent)
    : QObject(parent)
    , _parts(std::move(parts))
    , _state(*_parts.state)
    , _routing(_parts.state->printRouting()) {
    _venueRefreshTimer.setInterval(_parts.venueRefreshPeriod);
    connect(&_venueRefreshTimer, &QTimer::timeout, this, [this] { detach(_venueRefreshCycle()); });
    _localIntake = std::make_unique<RuntimeLocalIntake>(*this, _state, _parts);
    _register();
    _assignedAreasSeen = _routing.assignedAreaIds();
    detach(_routing.loadCache());
    _stateChangeStep();
    detach([](QPointer<AgentState> state) -> QCoro::Task<> {
        try {
            if (state) {
                auto loading = state->loadCashMachineConfig();
                co_await loading;
            }
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Could not read the cash machine settings"), error);
        }
    }(QPointer<AgentState>(&_state)));
}

AgentRuntime::~AgentRuntime() {
    dispose();
    *_alive = false;
}

void AgentRuntime::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _unregister();
    _stopEverything();
}

void AgentRuntime::_register() {
    if (!_listeners.isEmpty()) {
        return;
    }
    _listeners.append(connect(&_state, &AgentState::changed, this, &AgentRuntime::_onStateChanged));
    _listeners.append(connect(&_routing, &PrintConfigStore::changed, this, &AgentRuntime::_onRoutingChanged));
}

void AgentRuntime::_unregister() {
    for (const QMetaObject::Connection& connection : std::as_const(_listeners)) {
        disconnect(connection);
    }
    _listeners.clear();
}

LocalIngestServer* AgentRuntime::localIngestServer() const {
    return _localIntake->isListening() ? _localIntake->server() : nullptr;
}

bool AgentRuntime::isHeartbeatRunning() const {
    return _heartbeat && _heartbeat->isRunning();
}

void AgentRuntime::_onStateChanged() {
    _stateChangeStep();
}

void AgentRuntime::_onRoutingChanged() {
    const QStringList assigned = _routing.assignedAreaIds();
    if (assigned != _assignedAreasSeen) {
        _assignedAreasSeen = assigned;
        detach(_registrationReconcile());
    }
    _stateChangeStep();
}

bool AgentRuntime::_hasWork() const {
    const auto& config = _state.config();
    return (config && config->hasActivePrinters()) || !_routing.assignedAreaIds().isEmpty();
}

void AgentRuntime::_stateChangeStep() {
    // Stopping things changes the state (the local intake's port is cleared), which calls back
    // here: a nested step would build a client that the outer one then throws away under the loop.
    if (_inStateChangeStep) {
        _stateChangeStepAgain = true;
        return;
    }
    _inStateChangeStep = true;
    do {
        _stateChangeStepAgain = false;
        _stateChangeStepOnce();
    } while (_stateChangeStepAgain);
    _inStateChangeStep = false;
}

void AgentRuntime::_stateChangeStepOnce() {
    if (_closingForExit || _disposed) {
        return;
    }
    // The cash machine's event listener joins here when the cash machine road is built.
    const std::optional<AgentConfig>& config = _state.config();
    if (!config || !config->isUsable()) {
        _stopEverything();
        return;
    }
    // A new secret under the same id is a new identity too: the old client would be refused and
    // the refusal would wipe the pairing that was just renewed.
    if (!_api || !sameIdentity(*_api, *config)) {
        _stopEverything();
        _api = new ApiClient(config->serverUrl(), config->agentId(), config->agentSecret(), _parts.apiOptions,
                             this);
        // The diagnostics uploader starts here once remote diagnostics are built.
        _startHeartbeat();
        detach(_reloadRoutingThrough(_api));
    }
    if (_state.serverSyncRequests() != _seenSyncRequests) {
        _seenSyncRequests = _state.serverSyncRequests();
        detach(_serverSyncNow());
    }
    if (_state.printerWarmUpRequests() != _seenWarmUpRequests) {
        _seenWarmUpRequests = _state.printerWarmUpRequests();
        detach(warmPrinterLinks(PrinterWarmUpTrigger::setupSaved));
    }
    if (!_hasWork()) {
        _stopLoop();
        return;
    }
    if (!_loop) {
        _startLoop();
    } else {
        _localIntake->restartIfLanModeChanged();
    }
}

void AgentRuntime::_startHeartbeat() {
    _heartbeat = std::make_unique<HeartbeatScheduler>([this] { return sendHeartbeat(); },
                                                      _parts.heartbeatPeriod, _parts.clock);
    _heartbeat->start();
}

QCoro::Task<> AgentRuntime::_reloadRoutingThrough(QPointer<ApiClient> api) {
    if (!api) {
        co_return;
    }
    try {
        auto reloading = _routing.reload(*api);
        co_await reloading;
    } catch (const AuthRevokedException&) {
        // The loop's claim learns of it too, and clears the pairing once.
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Print routing reload failed"), error);
    }
}

void AgentRuntime::_startLoop() {
    if (!_api || _loop) {
        return;
    }
    // The remote event reporter joins here once remote events are built.
    JobProcessor::Parts processorParts;
    processorParts.api = _api.data();
    processorParts.idempotency = _parts.idempotency.get();
    processorParts.printerClient = _parts.printerClient;
    processorParts.rediscovery = std::make_shared<NoPrinterRediscovery>();
    processorParts.clock = _parts.clock;
    processorParts.noteServerVersion = [this](std::optional<qint64> version) {
        _routing.noteServerVersion(version);
    };
    processorParts.roleForRouting = [this](const PrintJob& job) {
        return _routeRole(job);
    };
    processorParts.bindingFor = [this](const QString& areaId, PrintRole role) {
        return _bindingFor(areaId, role);
    };
    processorParts.printerForTarget = [this](const VenuePrinterSpec& target) {
        return _printerForTarget(target);
    };
    processorParts.updatePrinterForBinding = [this](const QString& bindingId, const PrinterConfig& printer) {
        detach([](QPointer<AgentState> state, QString id, PrinterConfig config) -> QCoro::Task<> {
            try {
                if (state) {
                    auto saving = state->updatePrinterForBinding(id, config);
                    co_await saving;
                }
            } catch (const std::exception& error) {
                logWarning(QStringLiteral("Could not save the printer's new address"), error);
            }
        }(QPointer<AgentState>(&_state), bindingId, printer));
    };
    processorParts.onPrinterFailure = [this](const PrinterConfig& printer, const QString& message) {
        _onPrinterFailure(printer, message, QStringLiteral("cloud"));
    };
    _processor = std::make_unique<JobProcessor>(std::move(processorParts));

    JobProcessor* processor = _processor.get();
    _loop = std::make_unique<AgentLoop>(
        _api.data(), [processor](PrintJob job) { return processor->process(std::move(job)); },
        _loopCallbacks(), [this]() { return _routingRefreshIfStale(); }, _parts.clock);
    _loop->start();

    _networkWatcher =
        std::make_unique<NetworkChangeWatcher>(_parts.readNetworkAddresses, _parts.networkCheckInterval);
    connect(_networkWatcher.get(), &NetworkChangeWatcher::networkChanged, this, [this] {
        if (_loop) {
            _loop->handle().wake();
        }
        if (_heartbeat) {
            _heartbeat->sendNow();
        }
    });
    _networkWatcher->start();
    _venueRefreshTimer.start();

    detach(_registrationReconcile());
    detach(_venueSnapshotRefresh());
    _localIntake->start();
    detach(warmPrinterLinks(PrinterWarmUpTrigger::startup));
    // The Bluetooth link watchdog, the window's back action and the screen wake lock join here
    // with their platform services.
}

void AgentRuntime::_stopLoop() {
    _venueRefreshTimer.stop();
    if (_loop) {
        _loop->handle().stop();
        // The run finishes its current step on its own; the processor it uses stays alive through
        // the jobs it shares with it.
        _loop.reset();
    }
    _processor.reset();
    _networkWatcher.reset();
    _localIntake->stop();
    _state.setEventReporter({});
    _networkErrorCount = 0;
}

void AgentRuntime::_stopEverything() {
    _stopLoop();
    _heartbeat.reset();
    if (_api) {
        _api->deleteLater();
        _api.clear();
    }
}

AgentLoopCallbacks AgentRuntime::_loopCallbacks() {
    AgentLoopCallbacks callbacks;
    callbacks.onEvent = [this](AgentLoopEvent event) {
        _onLoopEvent(event);
    };
    callbacks.onJobCompleted = [this](const PrintJob& job) {
        _onJobCompleted(job);
    };
    callbacks.onJobFailed = [this](const PrintJob& job, const QString& message) {
        _onJobFailed(job, message);
    };
    callbacks.onAuthRevoked = [this] {
        detach(_onAuthRevoked());
    };
    callbacks.onPollSucceeded = [this](const QDateTime& at) {
        _state.setLastPollAt(at);
    };
    callbacks.onPollResumed = [this](std::chrono::milliseconds pausedFor) {
        _onPollResumed(pausedFor);
    };
    return callbacks;
}

void AgentRuntime::_onLoopEvent(AgentLoopEvent event) {
    switch (event) {
    case AgentLoopEvent::polling:
        if (_state.lifecycle() != AgentLifecycle::networkError) {
            _state.setLifecycle(AgentLifecycle::polling);
        }
        break;
    case AgentLoopEvent::idle:
        _networkErrorCount = 0;
        _state.setLifecycle(AgentLifecycle::idle);
        _state.clearError();
        detach(flushOfflinePrints());
        break;
    case AgentLoopEvent::jobReceived:
        _networkErrorCount = 0;
        _state.setLifecycle(AgentLifecycle::printing);
        break;
    case AgentLoopEvent::jobCompleted:
        _networkErrorCount = 0;
        _state.setLifecycle(AgentLifecycle::idle);
        _state.clearError();
        break;
    case AgentLoopEvent::jobFailed:
        _state.recordError(QStringLiteral("Job processing failed"));
        break;
    case AgentLoopEvent::networkError:
        ++_networkErrorCount;
        if (_networkErrorCount >= 3) {
            _state.recordError(QStringLiteral("Network error — retrying"));
        }
        break;
    case AgentLoopEvent::authRevoked:
        _state.setLifecycle(AgentLifecycle::revoked);
        break;
    }
}

void AgentRuntime::_onJobCompleted(const PrintJob& job) {
    _state.recordPrintedJob(job.uuid, job.displayLabel.value_or(QString()), job.payload, job.serviceAreaId,
                            job.venueTimezoneOffsetMinutes);
    // The POS bridge's job result event is sent from here once the POS bridge is built.
}

void AgentRuntime::_onJobFailed(const PrintJob& job, const QString& message) {
    logWarning(QStringLiteral("Job ") + job.uuid + QStringLiteral(" marked failed: ") + message);
    _state.recordError(shortFailureReason(message));
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    meta["service_area_id"] = job.serviceAreaId.toStdString();
    meta["uuid"] = job.uuid.toStdString();
    _state.reportEvent(QStringLiteral("jobFailed"), message, meta);
}

QCoro::Task<> AgentRuntime::_onAuthRevoked() {
    try {
        auto clearing = _state.clear();
        co_await clearing;
    } catch (const std::exception& error) {
        logError(QStringLiteral("Could not forget the revoked pairing"), error);
    }
}

void AgentRuntime::_onPollResumed(std::chrono::milliseconds pausedFor) {
    if (pausedFor >= std::chrono::seconds(60) && _heartbeat) {
        _heartbeat->sendNow();
    }
}

PrintRole AgentRuntime::_routeRole(const PrintJob& job) const {
    const auto& config = _state.config();
    if (!config || !config->cashierStationsEnabled()) {
        return PrintRole::receipt;
    }
    return job.printRole;
}

std::optional<PrinterBinding> AgentRuntime::_bindingFor(const QString& areaId, PrintRole role) const {
    const auto& config = _state.config();
    if (!config) {
        return std::nullopt;
    }
    return config->bindingForRole(areaId, role, true, RoleView::routing);
}

std::optional<PrinterConfig> AgentRuntime::_printerForTarget(const VenuePrinterSpec& target) const {
    const auto& config = _state.config();
    if (!config) {
        return std::nullopt;
    }
    return PrintRouteResolver::printerConfigFor(target, config->bindings(), config->agentId());
}

void AgentRuntime::_onPrinterFailure(const PrinterConfig& printer, const QString& message,
                                     const QString& path) {
    if (printer.connectionType() != PrinterConnectionType::bluetooth) {
        return;
    }
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    meta["platform"] = "windows";
    meta["path"] = path.toStdString();
    meta["address"] = printer.btAddress().value_or(QString()).toStdString();
    meta["printer_name"] = printer.btName().value_or(QString()).toStdString();
    _state.reportEvent(QStringLiteral("bluetoothPrintFailed"), message, meta);
}

// --- refresh tasks

QCoro::Task<> AgentRuntime::_serverSyncNow() {
    co_await _serverSnapshotRefresh();
    co_await _venueSnapshotRefresh();
    co_await _registrationReconcile();
    co_await _reloadRoutingThrough(_api);
}

QCoro::Task<> AgentRuntime::_venueRefreshCycle() {
    co_await _serverSnapshotRefresh();
    co_await _venueSnapshotRefresh();
    co_await _registrationReconcile();
    try {
        co_await _routingRefreshIfStale();
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Print routing refresh failed"), error);
    }
}

QCoro::Task<> AgentRuntime::_serverSnapshotRefresh() {
    QPointer<ApiClient> api = _api;
    if (!api) {
        co_return;
    }
    try {
        auto refreshing = _state.refreshServerSnapshot(*api);
        const QStringList changed = co_await refreshing;
        if (!changed.isEmpty()) {
            logInfo(QStringLiteral("Venue printer drift detected for ") + QString::number(changed.size()) +
                    QStringLiteral(" area(s): ") + changed.join(QStringLiteral(", ")));
        }
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Background venue_printers refresh failed"), error);
    }
}

QCoro::Task<> AgentRuntime::_venueSnapshotRefresh() {
    QPointer<ApiClient> api = _api;
    if (!api) {
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    try {
        auto fetching = api->getVenuePrinters();
        const VenuePrintersResponseDto answer = co_await fetching;
        if (!*alive) {
            co_return;
        }
        _venueSnapshot = answer.bindings;
        nlohmann::ordered_json cache = nlohmann::ordered_json::array();
        for (const VenuePrinterBindingDto& binding : answer.bindings) {
            cache.push_back(binding.toCacheJson());
        }
        auto saving = _state.storage().saveVenueSnapshot(std::move(cache));
        co_await saving;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Venue snapshot refresh failed (keeping cached copy for offline)"), error);
    }
}

QCoro::Task<> AgentRuntime::_loadVenueSnapshotCache() {
    const std::shared_ptr<bool> alive = _alive;
    auto loading = _state.storage().loadVenueSnapshot();
    const nlohmann::ordered_json cached = co_await loading;
    if (!*alive || !cached.is_array()) {
        co_return;
    }
    QList<VenuePrinterBindingDto> bindings;
    for (const auto& entry : cached) {
        try {
            bindings.append(VenuePrinterBindingDto::fromJson(entry));
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Skipped an unreadable cached venue printer"), error);
        }
    }
    _venueSnapshot = std::move(bindings);
}

QCoro::Task<> AgentRuntime::_registrationReconcile() {
    QPointer<ApiClient> api = _api;
    if (!api) {
        co_return;
    }
    try {
        auto features = _state.refreshVenueFeatures(*api);
        co_await features;
        if (!api) {
            co_return;
        }
        auto registering = _state.reconcileServiceAreaRegistration(*api);
        co_await registering;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Service area registration reconcile failed"), error);
    }
}

QCoro::Task<> AgentRuntime::_routingRefreshIfStale() {
    QPointer<ApiClient> api = _api;
    if (!api) {
        co_return;
    }
    try {
        auto refreshing = _routing.refreshIfStale(*api);
        co_await refreshing;
    } catch (const AuthRevokedException&) {
        // The claim that follows reports it.
    }
}

// --- printer links

QCoro::Task<> AgentRuntime::warmPrinterLinks(PrinterWarmUpTrigger trigger,
                                             std::optional<QSet<QString>> deviceKeys) {
    if (_warmUpRunning) {
        logDebug(QStringLiteral("Bluetooth warm-up trigger=") + printerWarmUpTriggerName(trigger) +
                 QStringLiteral(" skipped: a warm-up is running"));
        co_return;
    }
    const auto& config = _state.config();
    if (!config) {
        co_return;
    }
    QList<PrinterConfig> printers = activeBluetoothPrinters(*config);
    if (deviceKeys) {
        printers.removeIf(
            [&](const PrinterConfig& printer) { return !deviceKeys->contains(printer.deviceKey()); });
    }
    if (printers.isEmpty()) {
        co_return;
    }
    logInfo(QStringLiteral("Bluetooth warm-up trigger=") + printerWarmUpTriggerName(trigger) +
            QStringLiteral(" printers=") + QString::number(printers.size()));
    const std::shared_ptr<bool> alive = _alive;
    _warmUpRunning = true;
    PrinterClient client = _parts.printerClient;
    for (const PrinterConfig& printer : std::as_const(printers)) {
        try {
            auto warming = client.warmUp(printer);
            co_await warming;
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Could not warm ") + printer.displayTarget(), error);
            if (*alive) {
                _onPrinterFailure(printer, QString::fromUtf8(error.what()), QStringLiteral("warm_up"));
            }
        }
        if (!*alive) {
            co_return;
        }
    }
    _warmUpRunning = false;
}

// --- health

nlohmann::ordered_json AgentRuntime::healthInfo() const {
    const auto& config = _state.config();
    const bool paired = _state.isPaired();
    nlohmann::ordered_json health = nlohmann::ordered_json::object();
    health["venue_id"] = paired ? nlohmann::ordered_json(config->venueId().toStdString()) : nullptr;
    health["venue_name"] = paired ? nlohmann::ordered_json(config->venueName().toStdString()) : nullptr;
    health["agent_id"] = paired ? nlohmann::ordered_json(config->agentId().toStdString()) : nullptr;
    nlohmann::ordered_json areas = nlohmann::ordered_json::array();
    QSet<QString> listed;
    if (config) {
        const QMap<QString, PrintRoles> cashierRoles = config->cashierAreaRoles();
        for (const PrinterBinding& binding : config->bindings()) {
            if (!binding.isActive() || listed.contains(binding.serviceAreaId())) {
                continue;
            }
            listed.insert(binding.serviceAreaId());
            nlohmann::ordered_json area = nlohmann::ordered_json::object();
            area["service_area_id"] = binding.serviceAreaId().toStdString();
            area["name"] = binding.serviceAreaName().toStdString();
            area["transport"] = "escposTcp";
            area["source"] = "local";
            const auto roles = cashierRoles.constFind(binding.serviceAreaId());
            if (roles != cashierRoles.cend() && !roles->empty()) {
                area["roles"] = printRolesJson(*roles);
            }
            if (binding.printer().connectionType() == PrinterConnectionType::bluetooth) {
                // No link state is kept before Bluetooth supervision runs.
                area["bluetooth_link"] = nlohmann::ordered_json{{"state", "unknown"}};
            }
            areas.push_back(std::move(area));
        }
    }
    for (const VenuePrinterBindingDto& binding : _venueSnapshot) {
        if (listed.contains(binding.serviceAreaId)) {
            continue;
        }
        listed.insert(binding.serviceAreaId);
        nlohmann::ordered_json area = nlohmann::ordered_json::object();
        area["service_area_id"] = binding.serviceAreaId.toStdString();
        area["transport"] = binding.deliveryMode == PrintDeliveryMode::direct ? "eposPrintHttp" : "escposTcp";
        area["source"] = "venue";
        areas.push_back(std::move(area));
    }
    health["service_areas"] = std::move(areas);
    return health;
}

nlohmann::ordered_json AgentRuntime::agentInfo() const {
    const auto& config = _state.config();
    const bool paired = _state.isPaired();
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["agent_id"] = paired ? nlohmann::ordered_json(config->agentId().toStdString()) : nullptr;
    info["venue_id"] = paired ? nlohmann::ordered_json(config->venueId().toStdString()) : nullptr;
    info["venue_name"] = paired ? nlohmann::ordered_json(config->venueName().toStdString()) : nullptr;
    info["is_imin"] = false;
    const std::optional<QString> lan = privateLanAddress();
    info["lan_address"] = lan ? nlohmann::ordered_json(lan->toStdString()) : nullptr;
    return info;
}

// --- heartbeat and offline prints

QCoro::Task<> AgentRuntime::sendHeartbeat() {
    QPointer<ApiClient> api = _api;
    if (!api) {
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    std::optional<std::chrono::milliseconds> blockedFor;
    if (_loop) {
        blockedFor = _loop->handle().blockedFor();
    }
    QList<BluetoothLinkReportDto> links;
    std::optional<QList<PrinterAvailability>> availability;
    if (const auto& config = _state.config()) {
        const QHash<QString, BluetoothLinkReading> linkStates;
        links = bluetoothLinkReports(*config, linkStates);
        const auto reachability = _parts.printerClient.reachability();
        availability = buildPrinterAvailability(
            linkStates, *config, reachability ? reachability->all() : QHash<QString, LanPrinterReach>(),
            _routing.config());
    }
    std::optional<qint64> versionSeen;
    if (_routing.config()) {
        versionSeen = _routing.config()->version;
    }
    const nlohmann::ordered_json body = heartbeatRequestBody(blockedFor, _state.appPatch(), _state.appBuild(),
                                                             links, versionSeen, availability);
    auto sending = api->heartbeat(body);
    const nlohmann::ordered_json answerJson = co_await sending;
    if (!*alive || !api || _api != api) {
        co_return;
    }
    const HeartbeatResponseDto answer = HeartbeatResponseDto::fromJson(answerJson);
    // Diagnostics switches and log requests go to the diagnostics uploader, and the update plan to
    // the auto update service, once those are built.
    _routing.noteServerVersion(answer.printConfigVersion);
    const std::optional<qint64> serverVersion = _routing.serverVersion();
    if (serverVersion && (!_routing.config() || _routing.config()->version < *serverVersion)) {
        co_await _reloadRoutingThrough(api);
    }
}

QCoro::Task<> AgentRuntime::flushOfflinePrints() {
    QPointer<ApiClient> api = _api;
    if (!api || !_parts.outbox) {
        co_return;
    }
    auto flushing = _parts.outbox->flush([api](nlohmann::ordered_json prints) -> QCoro::Task<> {
        if (!api) {
            throw NetworkException(QStringLiteral("agent offline"));
        }
        auto reporting = api->reportOfflinePrints(std::move(prints));
        co_await reporting;
    });
    co_await flushing;
}

// --- exit guard

bool AgentRuntime::isBusy() const {
    // A cash machine payment counts here too once the cash machine road is built.
    return _parts.idempotency && _parts.idempotency->hasPrintsInFlight();
}

std::optional<QString> AgentRuntime::unattendedInstallBlockedReason() const {
    if (isBusy()) {
        return QStringLiteral("a receipt or a cash payment is still running");
    }
    if (_parts.idempotency) {
        const std::optional<QDateTime> last = _parts.idempotency->lastPrintActivity();
        if (last && last->secsTo(_parts.clock->now()) < kRecentPrintSeconds) {
            return QStringLiteral("this device printed less than 5 minutes ago");
        }
    }
    // A LAN captain serving other tablets blocks it too once the LAN service is built.
    return std::nullopt;
}

QCoro::Task<bool> AgentRuntime::stopAndDrain(std::chrono::milliseconds limit) {
    const std::shared_ptr<bool> alive = _alive;
    const QDateTime deadline = _parts.clock->now().addMSecs(limit.count());
    _closingForExit = true;
    _unregister();
    std::optional<AgentLoopHandle> running;
    if (_loop) {
        running = _loop->handle();
    }
    _stopLoop();
    if (running && running->isRunning()) {
        bool ended = false;
        auto waitForEnd = [](AgentLoopHandle handle, bool* flag,
                             std::shared_ptr<bool> owner) -> QCoro::Task<> {
            co_await handle.done();
            if (*owner) {
                *flag = true;
            }
        };
        auto endFlag = std::make_shared<bool>(true);
        detach(waitForEnd(*running, &ended, endFlag));
        while (!ended && _parts.clock->now() < deadline) {
            auto pause = _parts.clock->sleep(kDrainCheck);
            co_await pause;
            if (!*alive) {
                *endFlag = false;
                co_return false;
            }
        }
        *endFlag = false;
        if (!ended) {
            co_return false;
        }
    }
    while (_parts.clock->now() < deadline) {
        if (!isBusy()) {
            co_return true;
        }
        auto pause = _parts.clock->sleep(kDrainCheck);
        co_await pause;
        if (!*alive) {
            co_return false;
        }
    }
    co_return !isBusy();
}

QCoro::Task<> AgentRuntime::closeForExit() {
    const std::shared_ptr<bool> alive = _alive;
    if (_api && _parts.outbox) {
        bool flushed = false;
        auto done = std::make_shared<bool>(true);
        auto flushTask = [](AgentRuntime* runtime, bool* flag, std::shared_ptr<bool> owner) -> QCoro::Task<> {
            co_await runtime->flushOfflinePrints();
            if (*owner) {
                *flag = true;
            }
        };
        detach(flushTask(this, &flushed, done));
        const QDateTime deadline = _parts.clock->now().addSecs(kExitFlushLimit.count());
        while (!flushed && _parts.clock->now() < deadline) {
            auto pause = _parts.clock->sleep(kDrainCheck);
            co_await pause;
            if (!*alive) {
                *done = false;
                co_return;
            }
        }
        *done = false;
    }
    _stopEverything();
    if (_parts.idempotency) {
        _parts.idempotency->close();
    }
    if (_parts.outbox) {
        _parts.outbox->close();
    }
}

void AgentRuntime::resumeAfterCancelledExit() {
    if (!_closingForExit) {
        return;
    }
    _closingForExit = false;
    _register();
    _stateChangeStep();
}

} // namespace vostrel
