#pragma once

#include "shared/clock.h"
#include "shared/life_token.h"

#include <QtCore/QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrel {

// Keeps the heartbeat's cadence: one send at once on start, then one per period, never two at a
// time. A failing send never stops it; the log shows the first failure of a streak and the
// recovery, so a long outage does not fill it. Used on the event loop only.
class HeartbeatScheduler : public QObject {
    Q_OBJECT

public:
    // The runtime's send-heartbeat operation; any exception counts as a failed heartbeat.
    using Send = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::seconds kPeriod{60};

    explicit HeartbeatScheduler(Send send, std::chrono::milliseconds period = kPeriod,
                                std::shared_ptr<Clock> clock = SystemClock::shared(),
                                QObject* parent = nullptr);
    ~HeartbeatScheduler() override;

    // Restarts the cadence and sends at once.
    void start();
    // Sends unless a send is already running.
    void sendNow();
    // Ends the cadence; a send in flight still finishes.
    void stop();

    std::chrono::milliseconds period() const { return _period; }
    bool isRunning() const { return _timer != nullptr; }
    bool isSending() const { return _sending; }
    int failures() const { return _failures; }

private:
    QCoro::Task<> _sendOnce();
    void _armTimer();
    void _onPeriod();

    Send _send;
    std::chrono::milliseconds _period;
    std::shared_ptr<Clock> _clock;
    // The wait for the next period's send; none while stopped.
    std::unique_ptr<ClockTimer> _timer;
    std::unique_ptr<ClockTimer> _elapsed;
    bool _sending = false;
    int _failures = 0;
    // Ends on destruction, so a send that ends later leaves the scheduler alone.
    LifeToken _life;
};

} // namespace vostrel
