#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/venue_printers_dto.h"
#include "services/jobs/agent_loop.h"
#include "services/printing/printer_client.h"
#include "shared/clock.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class AgentState;
class HeartbeatScheduler;
class IdempotencyStore;
class JobProcessor;
class LocalIngestServer;
class NetworkChangeWatcher;
class OfflinePrintOutbox;
class PrintConfigStore;
class RuntimeLocalIntake;

// Why a warm-up of the printer links was asked for.
enum class PrinterWarmUpTrigger { startup, setupSaved, appResumed, posRequest };

QString printerWarmUpTriggerName(PrinterWarmUpTrigger trigger);

// The one-line reason staff see for a failed job: white space folded, at most 160 characters.
QString shortFailureReason(const QString& message);

// What the runtime is built with; everything but the state and the two stores has a default.
struct AgentRuntimeParts {
    AgentState* state = nullptr;
    std::shared_ptr<IdempotencyStore> idempotency;
    std::shared_ptr<OfflinePrintOutbox> outbox;
    std::shared_ptr<Clock> clock = SystemClock::shared();
    // The paired client's options (its 10-second limit, the authorities it trusts).
    ApiClientOptions apiOptions;
    PrinterClient printerClient;
    std::chrono::milliseconds heartbeatPeriod = std::chrono::seconds(60);
    std::chrono::milliseconds venueRefreshPeriod = std::chrono::seconds(120);
    std::chrono::milliseconds networkCheckInterval = std::chrono::seconds(5);
    // Reads this PC's IPv4 addresses for the network watcher; empty: the real interfaces.
    std::function<QStringList()> readNetworkAddresses;
    // The local intake's port and whether it is started at all (tests of the backend road leave
    // it off so they do not hold a port).
    bool localIntakeEnabled = true;
    int localIngestPort = 9189;
};

// The service hub: listens to the agent state and the print routing store, and whenever they
// change makes the running background work match them — the paired client and its heartbeat, the
// agent loop with its job processor, the network watcher, the periodic venue refresh, the local
// intake. It turns loop events into state, flushes the offline prints, answers health questions,
// and drains itself before the program exits for an update.
class AgentRuntime : public QObject {
    Q_OBJECT

public:
    using Parts = AgentRuntimeParts;

    explicit AgentRuntime(Parts parts, QObject* parent = nullptr);
    ~AgentRuntime() override;

    // Unregisters from the state and routing store and stops everything.
    void dispose();

    // The backend client while paired; none while stopped.
    ApiClient* apiClient() const { return _api.data(); }
    bool isLoopRunning() const { return _loop != nullptr; }
    bool isHeartbeatRunning() const;
    const AgentLoop* loop() const { return _loop.get(); }
    const QList<VenuePrinterBindingDto>& venueSnapshot() const { return _venueSnapshot; }
    // The listening local server; none while the local intake is off.
    LocalIngestServer* localIngestServer() const;

    QCoro::Task<> warmPrinterLinks(PrinterWarmUpTrigger trigger,
                                   std::optional<QSet<QString>> deviceKeys = {});

    // The health document of the local intake and the POS bridge.
    nlohmann::ordered_json healthInfo() const;
    // This agent for the POS bridge.
    nlohmann::ordered_json agentInfo() const;

    // --- exit guard, for the updater
    bool isBusy() const;
    std::optional<QString> unattendedInstallBlockedReason() const;
    // Stops taking work and waits, up to limit, for the loop's run and every print to end.
    QCoro::Task<bool> stopAndDrain(std::chrono::milliseconds limit);
    QCoro::Task<> closeForExit();
    void resumeAfterCancelledExit();

    // One heartbeat through the current client; the scheduler's send.
    QCoro::Task<> sendHeartbeat();
    // Reports the offline prints; single, and only while paired.
    QCoro::Task<> flushOfflinePrints();

Q_SIGNALS:
    // The local intake started or stopped (for tests and the settings screen).
    void localIntakeChanged();

private:
    friend class RuntimeLocalIntake;

    void _register();
    void _unregister();
    void _onStateChanged();
    void _onRoutingChanged();
    void _stateChangeStep();
    void _stateChangeStepOnce();
    void _startLoop();
    void _stopLoop();
    void _stopEverything();
    void _startHeartbeat();
    QCoro::Task<> _reloadRoutingThrough(QPointer<ApiClient> api);
    QCoro::Task<> _serverSnapshotRefresh();
    QCoro::Task<> _venueSnapshotRefresh();
    QCoro::Task<> _registrationReconcile();
    QCoro::Task<> _routingRefreshIfStale();
    QCoro::Task<> _venueRefreshCycle();
    QCoro::Task<> _serverSyncNow();
    QCoro::Task<> _loadVenueSnapshotCache();
    AgentLoopCallbacks _loopCallbacks();
    void _onLoopEvent(AgentLoopEvent event);
    void _onJobCompleted(const PrintJob& job);
    void _onJobFailed(const PrintJob& job, const QString& message);
    QCoro::Task<> _onAuthRevoked();
    void _onPollResumed(std::chrono::milliseconds pausedFor);
    PrintRole _routeRole(const PrintJob& job) const;
    std::optional<PrinterBinding> _bindingFor(const QString& areaId, PrintRole role) const;
    std::optional<PrinterConfig> _printerForTarget(const VenuePrinterSpec& target) const;
    void _onPrinterFailure(const PrinterConfig& printer, const QString& message, const QString& path);
    bool _hasWork() const;

    Parts _parts;
    AgentState& _state;
    PrintConfigStore& _routing;
    QPointer<ApiClient> _api;
    std::unique_ptr<HeartbeatScheduler> _heartbeat;
    std::unique_ptr<JobProcessor> _processor;
    std::unique_ptr<AgentLoop> _loop;
    std::unique_ptr<NetworkChangeWatcher> _networkWatcher;
    QTimer _venueRefreshTimer;
    std::unique_ptr<RuntimeLocalIntake> _localIntake;
    QList<VenuePrinterBindingDto> _venueSnapshot;
    QList<QMetaObject::Connection> _listeners;
    int _networkErrorCount = 0;
    bool _warmUpRunning = false;
    bool _closingForExit = false;
    bool _disposed = false;
    bool _inStateChangeStep = false;
    bool _stateChangeStepAgain = false;
    int _seenSyncRequests = 0;
    int _seenWarmUpRequests = 0;
    QStringList _assignedAreasSeen;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vostrel
