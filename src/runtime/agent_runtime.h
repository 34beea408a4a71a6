#pragma once

#include "data/api/api_client.h"
#include "data/api/dtos/agent_event_dto.h"
#include "data/api/dtos/venue_printers_dto.h"
#include "data/cash/cash_machine_client.h"
#include "runtime/printer_warm_up_feature.h"
#include "runtime/runtime_feature.h"
#include "services/printing/printer_client.h"
#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class AgentLoop;
class AppInstallerService;
class AgentState;
class BackendJobsFeature;
class HeartbeatFeature;
class IdempotencyStore;
class LocalIngestServer;
class LocalIntakeFeature;
class OfflinePrintOutbox;
class OfflinePrintsFeature;
class PosOnlyDisplayFeature;
class PrintConfigStore;
class RemoteLogBuffer;
class RemoteSupportFeature;
class VenueRefreshFeature;
struct PrintJob;

// What the runtime is built with; everything but the state and the two stores has a default.
struct AgentRuntimeParts {
    AgentState* state = nullptr;
    std::shared_ptr<IdempotencyStore> idempotency;
    std::shared_ptr<OfflinePrintOutbox> outbox;
    // The venue's print routing with its local copy; made over the state's storage when none is given.
    std::shared_ptr<PrintConfigStore> routing;
    std::shared_ptr<Clock> clock = SystemClock::shared();
    // The paired client's options (its 10-second limit, the authorities it trusts).
    ApiClientOptions apiOptions;
    PrinterClient printerClient;
    std::chrono::milliseconds heartbeatPeriod = std::chrono::seconds(60);
    std::chrono::milliseconds venueRefreshPeriod = std::chrono::seconds(120);
    std::chrono::milliseconds networkCheckInterval = std::chrono::seconds(5);
    std::chrono::milliseconds posOnlyDisplayRefreshPeriod = std::chrono::seconds(60);
    // Reads this PC's IPv4 addresses for the network watcher; empty: the real interfaces.
    std::function<QStringList()> readNetworkAddresses;
    // The local intake's port and whether it is started at all (tests of the backend road leave
    // it off so they do not hold a port).
    bool localIntakeEnabled = true;
    int localIngestPort = 9189;
    // Reads the installed patch number at start; empty: this build takes no patches.
    std::function<std::optional<int>()> readInstalledPatch;
    // Where the logger puts the lines support asked for, and the whole log for a log request
    // (redacted, gzip-compressed); empty: the process's own.
    RemoteLogBuffer* remoteLogBuffer = nullptr;
    std::function<QCoro::Task<QByteArray>()> exportDiagnosticLog;
    std::chrono::milliseconds diagnosticsFlushInterval = std::chrono::seconds(120);
    // Where a crew station reaches its captain's local server.
    int lanCaptainPort = 9189;
    // The unattended updater's installer; none: one with the defaults of this PC.
    std::shared_ptr<AppInstallerService> appInstaller;
    // The build offers are compared with; 0: this program's own.
    int installedBuild = 0;
    // Whether this PC replaces the agent by itself when the backend's plan allows it.
    bool appUpdatesInPlace = true;
    // The cash machine event listener's port (0 picks a free one) and the cash machine client's
    // time limits.
    int cashMachineEventPort = 55561;
    CashMachineClientOptions cashMachineClient;
};

// The host of the background features. It listens to the agent state and the print routing,
// keeps the paired backend client that matches the configuration, and after every change lets
// each feature, in one fixed order, make itself match (start, stop, restart). It holds that order
// and the exit guard, which asks every feature whether it is busy; what each feature does lives
// in the feature.
class AgentRuntime : public QObject {
    Q_OBJECT

public:
    using Parts = AgentRuntimeParts;

    explicit AgentRuntime(Parts parts, QObject* parent = nullptr);
    ~AgentRuntime() override;

    // Unregisters from the state and routing store and stops everything.
    void dispose();

    // --- for the features
    AgentState& state() const { return _state; }
    PrintConfigStore& routing() const { return *_parts.routing; }
    const Parts& parts() const { return _parts; }
    // The backend client while paired; none while stopped.
    ApiClient* apiClient() const { return _api.data(); }
    // An active binding or an area the routing assigns to this PC: there are jobs to take.
    bool hasWork() const;
    // The print role a job is routed by: its own role with cashier stations on, else receipt.
    PrintRole routeRole(const PrintJob& job) const;
    // A failed print or warm-up on a Bluetooth printer, for the remote event log.
    void onPrinterFailure(const PrinterConfig& printer, const QString& message, const QString& path);
    // A remote event for the venue's support staff; lost while not paired.
    void reportEvent(AgentEventType type, const QString& message, const nlohmann::ordered_json& meta = {});
    // Runs the state-change step again, after a feature changed something the others must see.
    void resync();
    // The registered feature of that type.
    template <typename Feature>
    Feature* feature() const {
        for (const auto& registered : _features) {
            if (auto* found = dynamic_cast<Feature*>(registered.get())) {
                return found;
            }
        }
        return nullptr;
    }

    // --- for the screens, the app and the tests
    bool isLoopRunning() const;
    bool isHeartbeatRunning() const;
    const AgentLoop* loop() const;
    const QList<VenuePrinterBindingDto>& venueSnapshot() const;
    // The listening local server; none while the local intake is off.
    LocalIngestServer* localIngestServer() const;
    QCoro::Task<> warmPrinterLinks(PrinterWarmUpTrigger trigger,
                                   std::optional<QSet<QString>> deviceKeys = {});
    // The window came back to the front: warm the printer links and refresh what a POS-only PC shows.
    void appResumed();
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
    template <typename Feature, typename... Args>
    Feature* _add(Args&&... args);
    void _register();
    void _unregister();
    void _stateChangeStep();
    void _stateChangeStepOnce();
    void _stopFeatures();
    void _dropClient();

    Parts _parts;
    AgentState& _state;
    QPointer<ApiClient> _api;
    std::vector<std::unique_ptr<RuntimeFeature>> _features;
    HeartbeatFeature* _heartbeat = nullptr;
    BackendJobsFeature* _jobs = nullptr;
    VenueRefreshFeature* _venue = nullptr;
    LocalIntakeFeature* _localIntake = nullptr;
    PrinterWarmUpFeature* _warmUp = nullptr;
    OfflinePrintsFeature* _offlinePrints = nullptr;
    PosOnlyDisplayFeature* _posOnlyDisplay = nullptr;
    QList<QMetaObject::Connection> _listeners;
    bool _wasPaired = false;
    bool _closingForExit = false;
    bool _disposed = false;
    bool _inStateChangeStep = false;
    bool _stateChangeStepAgain = false;
    LifeToken _life;
};

} // namespace vostrel
