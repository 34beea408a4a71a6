#include "services/heartbeat/heartbeat_scheduler.h"

#include "shared/logger.h"

#include <exception>
#include <optional>
#include <utility>

namespace vostrel {

HeartbeatScheduler::HeartbeatScheduler(Send send, std::chrono::milliseconds period,
                                       std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , _send(std::move(send))
    , _period(period)
    , _clock(std::move(clock)) {
}

HeartbeatScheduler::~HeartbeatScheduler() = default;

void HeartbeatScheduler::start() {
    _armTimer();
    sendNow();
}

void HeartbeatScheduler::_armTimer() {
    _timer = _clock->startTimer(_period, [this] { _onPeriod(); });
}

void HeartbeatScheduler::_onPeriod() {
    // The timer that calls is still inside this call, so it is kept (until the next period) rather
    // than destroyed under its own feet; the next one is armed before the send, so the cadence
    // does not drift by the time a send takes.
    _elapsed = std::move(_timer);
    _armTimer();
    sendNow();
}

void HeartbeatScheduler::sendNow() {
    // Not awaited: the send runs on by itself and the flag keeps it single.
    _sendOnce();
}

void HeartbeatScheduler::stop() {
    _timer.reset();
}

QCoro::Task<> HeartbeatScheduler::_sendOnce() {
    if (_sending) {
        co_return;
    }
    _sending = true;
    const LifeToken::Watch alive = _life.watch();
    // The send's own state (a coroutine lambda's captures) must outlive this scheduler when it is
    // destroyed mid-send, so the frame holds a copy.
    const Send send = _send;

    std::optional<LogError> failure;
    try {
        QCoro::Task<> sending = send();
        co_await sending;
    } catch (const std::exception& error) {
        failure = LogError::from(error);
    } catch (...) {
        failure = LogError{QStringLiteral("Unknown error"), {}};
    }
    if (!alive) {
        co_return;
    }

    if (failure) {
        ++_failures;
        if (_failures == 1) {
            logMessage(LogLevel::warning, QStringLiteral("Heartbeat failed"), failure);
        }
    } else {
        if (_failures > 0) {
            logInfo(QStringLiteral("Heartbeat sent again after %1 failed attempt(s)").arg(_failures));
        }
        _failures = 0;
    }
    _sending = false;
}

} // namespace vostrel
