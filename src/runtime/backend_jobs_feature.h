#pragma once

#include "runtime/runtime_feature.h"
#include "services/jobs/agent_loop.h"
#include "shared/life_token.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vostrel {

class AgentRuntime;
class JobProcessor;
class NetworkChangeWatcher;

// The one-line reason staff see for a failed job: white space folded, at most 160 characters.
QString shortFailureReason(const QString& message);

// Takes the venue's print jobs from the backend while this PC has something to print for: the
// agent loop with its job processor, and the network watcher that wakes it. Turns the loop's
// events into the lifecycle and errors staff see.
class BackendJobsFeature : public RuntimeFeature {
public:
    explicit BackendJobsFeature(AgentRuntime& runtime);
    ~BackendJobsFeature() override;

    void sync() override;
    void stop() override;
    QCoro::Task<> drained() override;
    bool isBusy() const override;
    std::optional<QString> installBlockedReason() const override;

    const AgentLoop* loop() const { return _loop.get(); }
    // None when the loop is not running; see AgentLoopHandle::blockedFor.
    std::optional<std::chrono::milliseconds> blockedFor() const;

private:
    // A stopped loop with its processor, kept until its run has ended: a claim answered after the
    // stop still carries its job to a final answer instead of leaving it to its lease.
    struct RetiringLoop {
        std::unique_ptr<AgentLoop> loop;
        std::unique_ptr<JobProcessor> processor;
    };

    void _start();
    QCoro::Task<> _retire(AgentLoopHandle run, const AgentLoop* loop);
    AgentLoopCallbacks _callbacks();
    void _onLoopEvent(AgentLoopEvent event);
    void _onJobCompleted(const PrintJob& job);
    void _onJobFailed(const PrintJob& job, const QString& message);
    QCoro::Task<> _onAuthRevoked();
    void _onPollResumed(std::chrono::milliseconds pausedFor);
    void _onNetworkChanged();

    AgentRuntime& _runtime;
    std::unique_ptr<JobProcessor> _processor;
    std::unique_ptr<AgentLoop> _loop;
    std::unique_ptr<NetworkChangeWatcher> _networkWatcher;
    std::vector<RetiringLoop> _retiring;
    // The last run, kept after a stop so that an exit can wait for it to end.
    std::optional<AgentLoopHandle> _lastRun;
    int _networkErrorCount = 0;
    LifeToken _life;
};

} // namespace vostrel
