#include "runtime/agent_runtime.h"

#include "config/config_storage.h"
#include "config/server_url_policy.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "runtime/app_update_feature.h"
#include "runtime/backend_jobs_feature.h"
#include "runtime/bluetooth_link_supervision_feature.h"
#include "runtime/cash_machine_events_feature.h"
#include "runtime/cash_machine_payment_feature.h"
#include "runtime/health_info.h"
#include "runtime/heartbeat_feature.h"
#include "runtime/lan_sync_feature.h"
#include "runtime/local_intake_feature.h"
#include "runtime/offline_prints_feature.h"
#include "runtime/pos_only_display_feature.h"
#include "runtime/print_routing_feature.h"
#include "runtime/remote_support_feature.h"
#include "runtime/runtime_feature.h"
#include "runtime/venue_refresh_feature.h"
#include "services/printing/bluetooth_link_states.h"
#include "services/printing/print_config_store.h"
#include "shared/app_identity.h"
#include "shared/await_within.h"
#include "shared/detach.h"
#include "shared/diagnostic_log_file.h"
#include "shared/logger.h"
#include "shared/remote_log_buffer.h"
#include "state/agent_state.h"

namespace vostrel {

namespace {

constexpr std::chrono::seconds kExitFlushLimit{5};

// The client keeps its address without a trailing "/": compared as written, an address saved with
// one would look like a new backend on every change of the state.
bool sameIdentity(const ApiClient& api, const AgentConfig& config) {
    return api.agentId() == config.agentId() &&
           normalizeServerUrl(api.baseUrl()) == normalizeServerUrl(config.serverUrl()) &&
           api.hasSecret(config.agentSecret());
}

// The backend is told which build and patch this PC runs in heartbeats and area registrations.
void readInstalledVersion(const AgentRuntimeParts& parts, AgentState& state) {
    std::optional<int> patch;
    if (parts.readInstalledPatch) {
        try {
            patch = parts.readInstalledPatch();
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Could not read the installed patch number"), error);
        }
    }
    state.setAppVersion(patch, kBuildNumber);
}

} // namespace

AgentRuntime::AgentRuntime(Parts parts, QObject* parent)
    : QObject(parent)
    , _parts(std::move(parts))
    , _state(*_parts.state) {
    if (!_parts.routing) {
        _parts.routing = std::make_shared<PrintConfigStore>(_state.sharedStorage(), _parts.clock);
    }
    if (!_parts.remoteLogBuffer) {
        _parts.remoteLogBuffer = &RemoteLogBuffer::instance();
    }
    if (!_parts.exportDiagnosticLog) {
        _parts.exportDiagnosticLog = [] {
            return DiagnosticLogFile::instance().exportForUpload();
        };
    }
    // The order of this list is the order features start in after a change, and the reverse of
    // the order they stop in.
    // First to start and last to stop: the others may report events while they stop.
    _add<RemoteSupportFeature>();
    _heartbeat = _add<HeartbeatFeature>();
    _add<PrintRoutingFeature>();
    _venue = _add<VenueRefreshFeature>();
    _add<BluetoothLinkSupervisionFeature>();
    _warmUp = _add<PrinterWarmUpFeature>();
    _jobs = _add<BackendJobsFeature>();
    // Before the local intake, which listens on the LAN while this PC serves as captain.
    _add<LanSyncFeature>();
    _localIntake = _add<LocalIntakeFeature>();
    _offlinePrints = _add<OfflinePrintsFeature>();
    _posOnlyDisplay = _add<PosOnlyDisplayFeature>();
    _add<CashMachineEventsFeature>();
    _add<CashMachinePaymentFeature>();
    _add<AppUpdateFeature>();

    // Before the first step, so the first heartbeat already carries the build.
    readInstalledVersion(_parts, _state);
    _register();
    detach(routing().loadCache());
    _stateChangeStep();
    detach([](AgentState& state, LifeToken::Watch alive) -> QCoro::Task<> {
        try {
            auto loading = state.loadCashMachineConfig();
            co_await loading;
        } catch (const std::exception& error) {
            if (alive) {
                logWarning(QStringLiteral("Could not read the cash machine settings"), error);
            }
        }
    }(_state, _state.lifeWatch()));
}

AgentRuntime::~AgentRuntime() {
    dispose();
    _features.clear();
}

template <typename Feature, typename... Args>
Feature* AgentRuntime::_add(Args&&... args) {
    auto feature = std::make_unique<Feature>(*this, std::forward<Args>(args)...);
    Feature* raw = feature.get();
    _features.push_back(std::move(feature));
    return raw;
}

void AgentRuntime::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _unregister();
    _stopFeatures();
    _dropClient();
}

void AgentRuntime::_register() {
    if (!_listeners.isEmpty()) {
        return;
    }
    _listeners.append(connect(&_state, &AgentState::changed, this, &AgentRuntime::_stateChangeStep));
    _listeners.append(connect(&routing(), &PrintConfigStore::changed, this, &AgentRuntime::_stateChangeStep));
}

void AgentRuntime::_unregister() {
    for (const QMetaObject::Connection& connection : std::as_const(_listeners)) {
        disconnect(connection);
    }
    _listeners.clear();
}

bool AgentRuntime::hasWork() const {
    const auto& config = _state.config();
    return (config && config->hasActivePrinters()) || !routing().assignedAreaIds().isEmpty();
}

void AgentRuntime::resync() {
    _stateChangeStep();
}

void AgentRuntime::_stateChangeStep() {
    // Stopping a feature can change the state (the local intake's port is cleared), which calls
    // back here: a nested step would build a client that the outer one then throws away.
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
    const std::optional<AgentConfig>& config = _state.config();
    if (!config || !config->isUsable()) {
        if (_api) {
            _stopFeatures();
            _dropClient();
        }
        if (_wasPaired) {
            // The routing belonged to the venue this PC has left.
            _wasPaired = false;
            routing().reset();
        }
    } else if (!_api || !sameIdentity(*_api, *config)) {
        // A new secret under the same id is a new identity too: the old client would be refused
        // and the refusal would wipe the pairing that was just renewed.
        _stopFeatures();
        _dropClient();
        _api = new ApiClient(config->serverUrl(), config->agentId(), config->agentSecret(), _parts.apiOptions,
                             this);
        _wasPaired = true;
    }
    for (const auto& feature : _features) {
        feature->sync();
    }
}

void AgentRuntime::_stopFeatures() {
    for (auto it = _features.rbegin(); it != _features.rend(); ++it) {
        (*it)->stop();
    }
}

void AgentRuntime::_dropClient() {
    if (_api) {
        _api->deleteLater();
        _api.clear();
    }
}

PrintRole AgentRuntime::routeRole(const PrintJob& job) const {
    const auto& config = _state.config();
    if (!config || !config->cashierStationsEnabled()) {
        return PrintRole::receipt;
    }
    return job.printRole;
}

void AgentRuntime::onPrinterFailure(const PrinterConfig& printer, const QString& message,
                                    const QString& path) {
    if (printer.connectionType() != PrinterConnectionType::bluetooth) {
        return;
    }
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
#ifdef Q_OS_WIN
    meta["platform"] = "windows";
#else
    meta["platform"] = "linux";
#endif
    meta["path"] = path.toStdString();
    meta["address"] = printer.btAddress().value_or(QString()).toStdString();
    meta["printer_name"] = printer.btName().value_or(QString()).toStdString();
    reportEvent(AgentEventType::bluetoothPrintFailed, message, meta);
}

void AgentRuntime::reportEvent(AgentEventType type, const QString& message,
                               const nlohmann::ordered_json& meta) {
    feature<RemoteSupportFeature>()->report(type, message, meta);
}

// --- for the screens, the app and the tests

bool AgentRuntime::isLoopRunning() const {
    return _jobs->loop() != nullptr;
}

bool AgentRuntime::isHeartbeatRunning() const {
    return _heartbeat->isRunning();
}

const AgentLoop* AgentRuntime::loop() const {
    return _jobs->loop();
}

const QList<VenuePrinterBindingDto>& AgentRuntime::venueSnapshot() const {
    return _venue->venueSnapshot();
}

LocalIngestServer* AgentRuntime::localIngestServer() const {
    return _localIntake->listeningServer();
}

QCoro::Task<> AgentRuntime::warmPrinterLinks(PrinterWarmUpTrigger trigger,
                                             std::optional<QSet<QString>> deviceKeys) {
    return _warmUp->warm(trigger, std::move(deviceKeys));
}

void AgentRuntime::appResumed() {
    detach(warmPrinterLinks(PrinterWarmUpTrigger::appResumed));
    _posOnlyDisplay->refreshNow();
}

nlohmann::ordered_json AgentRuntime::healthInfo() const {
    return localHealthInfo(_state, venueSnapshot(), _parts.printerClient.bluetoothLinks()->readings());
}

nlohmann::ordered_json AgentRuntime::agentInfo() const {
    return posAgentInfo(_state);
}

QCoro::Task<> AgentRuntime::sendHeartbeat() {
    return _heartbeat->send();
}

QCoro::Task<> AgentRuntime::flushOfflinePrints() {
    return _offlinePrints->flush();
}

// --- exit guard

bool AgentRuntime::isBusy() const {
    return std::any_of(_features.cbegin(), _features.cend(),
                       [](const auto& feature) { return feature->isBusy(); });
}

std::optional<QString> AgentRuntime::unattendedInstallBlockedReason() const {
    if (isBusy()) {
        return QStringLiteral("a receipt or a cash payment is still running");
    }
    for (const auto& feature : _features) {
        if (std::optional<QString> reason = feature->installBlockedReason()) {
            return reason;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> AgentRuntime::stopAndDrain(std::chrono::milliseconds limit) {
    const LifeToken::Watch alive = _life.watch();
    _closingForExit = true;
    _unregister();
    _stopFeatures();
    // Runs on past the limit when a feature is slow (a cash payment ends when the customer is
    // done), so it must not touch a feature once the runtime is gone.
    auto drainAll = [](std::vector<RuntimeFeature*> features, LifeToken::Watch alive) -> QCoro::Task<> {
        for (RuntimeFeature* feature : features) {
            if (!alive) {
                co_return;
            }
            auto draining = feature->drained();
            co_await draining;
        }
    };
    std::vector<RuntimeFeature*> features;
    for (const auto& feature : _features) {
        features.push_back(feature.get());
    }
    auto draining = awaitWithin(*_parts.clock, limit, drainAll(std::move(features), alive));
    const bool drained = co_await draining;
    if (!alive) {
        co_return false;
    }
    co_return drained && !isBusy();
}

QCoro::Task<> AgentRuntime::closeForExit() {
    const LifeToken::Watch alive = _life.watch();
    if (_api && _parts.outbox) {
        auto flushing = awaitWithin(*_parts.clock, kExitFlushLimit, _offlinePrints->flushForExit());
        co_await flushing;
        if (!alive) {
            co_return;
        }
    }
    _stopFeatures();
    _dropClient();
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
