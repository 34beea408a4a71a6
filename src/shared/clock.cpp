#include "shared/clock.h"

#include <QtCore/QTimer>

#include <qcoro/qcorotimer.h>

namespace vostrel {

namespace {

class SleepingTimer final : public ClockTimer {
public:
    explicit SleepingTimer(std::shared_ptr<bool> armed)
        : _armed(std::move(armed)) {}
    ~SleepingTimer() override { *_armed = false; }

private:
    std::shared_ptr<bool> _armed;
};

QCoro::Task<> callAfter(QCoro::Task<> wait, std::shared_ptr<bool> armed, std::function<void()> onElapsed) {
    co_await std::move(wait);
    if (*armed) {
        onElapsed();
    }
}

class RealTimer final : public ClockTimer {
public:
    RealTimer(std::chrono::milliseconds duration, std::function<void()> onElapsed) {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, std::move(onElapsed));
        _timer.start(duration);
    }

private:
    QTimer _timer;
};

} // namespace

std::unique_ptr<ClockTimer> Clock::startTimer(std::chrono::milliseconds duration,
                                              std::function<void()> onElapsed) {
    auto armed = std::make_shared<bool>(true);
    auto timer = std::make_unique<SleepingTimer>(armed);
    // Left to end by itself: a task destroyed before its end finishes on its own.
    QCoro::Task<> waiting = callAfter(sleep(duration), armed, std::move(onElapsed));
    return timer;
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> SystemClock::sleep(std::chrono::milliseconds duration) {
    return QCoro::sleepFor(duration);
}

std::unique_ptr<ClockTimer> SystemClock::startTimer(std::chrono::milliseconds duration,
                                                    std::function<void()> onElapsed) {
    return std::make_unique<RealTimer>(duration, std::move(onElapsed));
}

std::shared_ptr<Clock> SystemClock::shared() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace vostrel
