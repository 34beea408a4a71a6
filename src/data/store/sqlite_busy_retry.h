#pragma once

#include "shared/clock.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace vostrel {

// Runs a short database write and, while another connection holds the file's lock, tries it
// again after growing pauses. The pauses are awaited, so the event loop keeps running meanwhile.
class SqliteBusyRetry {
public:
    static constexpr int kAttempts = 5;

    // The pauses are the clock's sleeps; tests pass their own clock to see them.
    explicit SqliteBusyRetry(std::shared_ptr<Clock> clock = SystemClock::shared());

    // Runs operation; on a lock error logs "SQLite locked during <label> (attempt n of 5);
    // retrying", waits n² × 100 ms and runs it again, up to five attempts in all. The fifth lock
    // error, and any other error at once, passes on.
    QCoro::Task<> run(QString label, std::function<void()> operation) const;

    // SQLite's busy or locked results, also when they reach us only as text.
    static bool isLockError(const std::exception& error);
    // The wait after the given failed attempt (1 based).
    static std::chrono::milliseconds pauseAfter(int attempt);

private:
    std::shared_ptr<Clock> _clock;
};

} // namespace vostrel
