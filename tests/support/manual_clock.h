#pragma once

#include "shared/clock.h"

#include <QtCore/QDateTime>

#include <chrono>
#include <coroutine>
#include <vector>

namespace vostrel::test {

// Time stands still until the test moves it. A sleep resumes only when advance moves the time to
// or past its end, so timers of 15 s or 30 min run in a test exactly when the test says.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));

    QDateTime now() const override { return _now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    // Moves the time on. Sleeps that end on the way resume one by one, in the order of their ends,
    // each with the time standing at its end; a sleep started by a resumed one may end on the way too.
    void advance(std::chrono::milliseconds by);
    int pendingSleeps() const { return int(_sleepers.size()); }

private:
    struct Sleeper {
        QDateTime endsAt;
        quint64 order = 0;
        std::coroutine_handle<> handle;
    };
    struct Wait;

    QDateTime _now;
    quint64 _nextOrder = 0;
    // Sleepers that never end stay suspended when the clock goes: resuming them would run code
    // whose owners may be gone.
    std::vector<Sleeper> _sleepers;
};

} // namespace vostrel::test
