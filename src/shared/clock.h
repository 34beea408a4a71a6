#pragma once

#include <QtCore/QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace vostrel {

// Where the time of day and every wait come from, so that rules measured in seconds, minutes or
// half hours can be driven by a test without waiting for them.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Resumes on the event loop once duration has passed.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

// The wall clock and real timers.
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    // One instance for everything that does not inject its own.
    static std::shared_ptr<Clock> shared();
};

} // namespace vostrel
