#include "runtime/backend_jobs_feature.h"

#include "data/store/idempotency_store.h"
#include "models/wire_json.h"
#include "runtime/agent_runtime.h"
#include "runtime/heartbeat_feature.h"
#include "runtime/print_routing_feature.h"
#include "services/jobs/job_processor.h"
#include "services/network/network_change_watcher.h"
#include "services/printing/print_config_store.h"
#include "services/printing/print_route_resolver.h"
#include "services/printing/printer_discovery_service.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

namespace vostrel {

namespace {

constexpr int kShortReasonLimit = 160;
constexpr int kShortReasonKeep = 157;
constexpr qint64 kRecentPrintSeconds = 300;

} // namespace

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

BackendJobsFeature::BackendJobsFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

BackendJobsFeature::~BackendJobsFeature() = default;

void BackendJobsFeature::sync() {
    if (!_runtime.apiClient() || !_runtime.hasWork()) {
        stop();
        return;
    }
    if (!_loop) {
        _start();
    }
}

void BackendJobsFeature::_start() {
    AgentState& state = _runtime.state();
    const AgentRuntimeParts& parts = _runtime.parts();
    JobProcessor::Parts processorParts;
    processorParts.api = _runtime.apiClient();
    processorParts.idempotency = parts.idempotency.get();
    processorParts.printerClient = parts.printerClient;
    processorParts.rediscovery = std::make_shared<PrinterDiscoveryService>();
    processorParts.clock = parts.clock;
    processorParts.noteServerVersion = [this](std::optional<qint64> version) {
        _runtime.routing().noteServerVersion(version);
    };
    processorParts.roleForRouting = [this](const PrintJob& job) {
        return _runtime.routeRole(job);
    };
    processorParts.bindingFor = [&state](const QString& areaId,
                                         PrintRole role) -> std::optional<PrinterBinding> {
        const auto& config = state.config();
        if (!config) {
            return std::nullopt;
        }
        return config->bindingForRole(areaId, role, true, RoleView::routing);
    };
    processorParts.printerForTarget =
        [&state](const VenuePrinterSpec& target) -> std::optional<PrinterConfig> {
        const auto& config = state.config();
        if (!config) {
            return std::nullopt;
        }
        return PrintRouteResolver::printerConfigFor(target, config->bindings(), config->agentId());
    };
    processorParts.updatePrinterForBinding = [&state](const QString& bindingId,
                                                      const PrinterConfig& printer) {
        detach([](AgentState& target, LifeToken::Watch alive, QString id,
                  PrinterConfig config) -> QCoro::Task<> {
            try {
                auto saving = target.updatePrinterForBinding(id, config);
                co_await saving;
            } catch (const std::exception& error) {
                if (alive) {
                    logWarning(QStringLiteral("Could not save the printer's new address"), error);
                }
            }
        }(state, state.lifeWatch(), bindingId, printer));
    };
    processorParts.onPrinterFailure = [this](const PrinterConfig& printer, const QString& message) {
        _runtime.onPrinterFailure(printer, message, QStringLiteral("cloud"));
    };
    _processor = std::make_unique<JobProcessor>(std::move(processorParts));

    JobProcessor* processor = _processor.get();
    _loop = std::make_unique<AgentLoop>(
        _runtime.apiClient(), [processor](PrintJob job) { return processor->process(std::move(job)); },
        _callbacks(), [this]() { return _runtime.feature<PrintRoutingFeature>()->refreshIfStale(); },
        parts.clock);
    _loop->start();
    _lastRun = _loop->handle();

    _networkWatcher = std::make_unique<NetworkChangeWatcher>(parts.readNetworkAddresses,
                                                             parts.networkCheckInterval, parts.clock);
    QObject::connect(_networkWatcher.get(), &NetworkChangeWatcher::networkChanged, &_runtime,
                     [this] { _onNetworkChanged(); });
    _networkWatcher->start();
}

void BackendJobsFeature::stop() {
    if (_loop) {
        AgentLoopHandle run = _loop->handle();
        run.stop();
        const AgentLoop* loop = _loop.get();
        _retiring.push_back(RetiringLoop{std::move(_loop), std::move(_processor)});
        detach(_retire(run, loop));
    }
    _processor.reset();
    _networkWatcher.reset();
    _networkErrorCount = 0;
}

QCoro::Task<> BackendJobsFeature::_retire(AgentLoopHandle run, const AgentLoop* loop) {
    const LifeToken::Watch alive = _life.watch();
    co_await run.done();
    if (!alive) {
        co_return;
    }
    // On a later turn: the run that has just ended is still on the stack.
    QTimer::singleShot(0, &_runtime, [this, alive, loop] {
        if (alive) {
            std::erase_if(_retiring,
                          [loop](const RetiringLoop& retiring) { return retiring.loop.get() == loop; });
        }
    });
}

QCoro::Task<> BackendJobsFeature::drained() {
    const LifeToken::Watch alive = _life.watch();
    std::vector<AgentLoopHandle> runs;
    for (const RetiringLoop& retiring : _retiring) {
        runs.push_back(retiring.loop->handle());
    }
    if (_lastRun) {
        runs.push_back(*_lastRun);
    }
    for (const AgentLoopHandle& run : runs) {
        co_await run.done();
    }
    if (!alive) {
        co_return;
    }
    if (const std::shared_ptr<IdempotencyStore> idempotency = _runtime.parts().idempotency) {
        co_await idempotency->printsSettled();
    }
}

bool BackendJobsFeature::isBusy() const {
    const std::shared_ptr<IdempotencyStore>& idempotency = _runtime.parts().idempotency;
    return idempotency && idempotency->hasPrintsInFlight();
}

std::optional<QString> BackendJobsFeature::installBlockedReason() const {
    if (const std::shared_ptr<IdempotencyStore>& idempotency = _runtime.parts().idempotency) {
        const std::optional<QDateTime> last = idempotency->lastPrintActivity();
        if (last && last->secsTo(_runtime.parts().clock->now()) < kRecentPrintSeconds) {
            return QStringLiteral("this device printed less than 5 minutes ago");
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> BackendJobsFeature::blockedFor() const {
    return _loop ? _loop->handle().blockedFor() : std::nullopt;
}

void BackendJobsFeature::_onNetworkChanged() {
    if (_loop) {
        _loop->handle().wake();
    }
    _runtime.feature<HeartbeatFeature>()->sendNow();
}

AgentLoopCallbacks BackendJobsFeature::_callbacks() {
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
        _runtime.state().setLastPollAt(at);
    };
    callbacks.onPollResumed = [this](std::chrono::milliseconds pausedFor) {
        _onPollResumed(pausedFor);
    };
    return callbacks;
}

void BackendJobsFeature::_onLoopEvent(AgentLoopEvent event) {
    AgentState& state = _runtime.state();
    switch (event) {
    case AgentLoopEvent::polling:
        if (state.lifecycle() != AgentLifecycle::networkError) {
            state.setLifecycle(AgentLifecycle::polling);
        }
        break;
    case AgentLoopEvent::idle:
        _networkErrorCount = 0;
        state.setLifecycle(AgentLifecycle::idle);
        state.clearError();
        detach(_runtime.flushOfflinePrints());
        break;
    case AgentLoopEvent::jobReceived:
        _networkErrorCount = 0;
        state.setLifecycle(AgentLifecycle::printing);
        break;
    case AgentLoopEvent::jobCompleted:
        _networkErrorCount = 0;
        state.setLifecycle(AgentLifecycle::idle);
        state.clearError();
        break;
    case AgentLoopEvent::jobFailed:
        state.recordError(QStringLiteral("Job processing failed"));
        break;
    case AgentLoopEvent::networkError:
        ++_networkErrorCount;
        if (_networkErrorCount >= 3) {
            state.recordError(QStringLiteral("Network error — retrying"));
        }
        break;
    case AgentLoopEvent::authRevoked:
        state.setLifecycle(AgentLifecycle::revoked);
        break;
    }
}

void BackendJobsFeature::_onJobCompleted(const PrintJob& job) {
    _runtime.state().recordPrintedJob(job.uuid, job.displayLabel.value_or(QString()), job.payload,
                                      job.serviceAreaId, job.venueTimezoneOffsetMinutes);
}

void BackendJobsFeature::_onJobFailed(const PrintJob& job, const QString& message) {
    logWarning(QStringLiteral("Job ") + job.uuid + QStringLiteral(" marked failed: ") + message);
    _runtime.state().recordError(shortFailureReason(message));
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    meta["service_area_id"] = wirejson::idValue(job.serviceAreaId);
    meta["uuid"] = job.uuid.toStdString();
    _runtime.reportEvent(AgentEventType::jobFailed, message, meta);
}

QCoro::Task<> BackendJobsFeature::_onAuthRevoked() {
    const LifeToken::Watch alive = _runtime.state().lifeWatch();
    try {
        auto clearing = _runtime.state().clear();
        co_await clearing;
    } catch (const std::exception& error) {
        if (alive) {
            logError(QStringLiteral("Could not forget the revoked pairing"), error);
        }
    }
}

void BackendJobsFeature::_onPollResumed(std::chrono::milliseconds pausedFor) {
    if (pausedFor >= std::chrono::seconds(60)) {
        _runtime.feature<HeartbeatFeature>()->sendNow();
    }
}

} // namespace vostrel
