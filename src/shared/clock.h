#pragma once

#include <QtCore/QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrel {

// A wait armed by Clock::startTimer. Destroying it disarms the wait: its call never comes.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// Where the time of day and every wait come from, so that rules measured in seconds, minutes or
// half hours can be driven by a test without waiting for them.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Resumes on the event loop once duration has passed.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    // Calls onElapsed once duration has passed, unless the returned timer is destroyed first: a
    // wait that something else may end early. By default it waits through sleep (at once, for a
    // clock whose sleep does not wait), and only the call is dropped when the timer is destroyed.
    virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds duration,
                                                   std::function<void()> onElapsed);
};

// The wall clock and real timers.
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    // A real timer, stopped when the returned timer is destroyed.
    std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds duration,
                                           std::function<void()> onElapsed) override;

    // One instance for everything that does not inject its own.
    static std::shared_ptr<Clock> shared();
};

} // namespace vostrel
