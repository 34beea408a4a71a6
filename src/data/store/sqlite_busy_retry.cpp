/*
 * Repeats a database write while SQLite reports the file as busy or locked, pausing on the clock
 * between attempts so the event loop keeps running.
 */
#include "data/store/sqlite_busy_retry.h"

#include "data/store/sqlite_exception.h"
#include "shared/logger.h"

namespace vostrel {

SqliteBusyRetry::SqliteBusyRetry(std::shared_ptr<Clock> clock)
    : _clock(std::move(clock)) {
}

// Checks the result code first; the text check also catches lock errors that are not thrown as
// SqliteException.
bool SqliteBusyRetry::isLockError(const std::exception& error) {
    if (const auto* sqlite = dynamic_cast<const SqliteException*>(&error)) {
        if (sqlite->isLockError()) {
            return true;
        }
    }
    const QString text = QString::fromUtf8(error.what()).toLower();
    return text.contains(QLatin1String("database is locked")) ||
           text.contains(QLatin1String("database is busy")) || text.contains(QLatin1String("sqlite_busy"));
}

// Example: attempt 1 gives 100 ms, 2 gives 400, 3 gives 900 and 4 gives 1600, so about 3 seconds
// pass before the fifth and last attempt.
std::chrono::milliseconds SqliteBusyRetry::pauseAfter(int attempt) {
    return std::chrono::milliseconds(attempt * attempt * 100);
}

QCoro::Task<> SqliteBusyRetry::run(QString label, std::function<void()> operation) const {
    // Copied before the first wait: whoever owns this retry may be gone when a pause ends.
    const std::shared_ptr<Clock> clock = _clock;
    for (int attempt = 1;; ++attempt) {
        try {
            operation();
            co_return;
        } catch (const std::exception& error) {
            // The fifth failure, and any error that is not a lock error, is rethrown unchanged.
            if (attempt == kAttempts || !isLockError(error)) {
                throw;
            }
        }
        logWarning(QStringLiteral("SQLite locked during ") + label + QStringLiteral(" (attempt ") +
                   QString::number(attempt) + QStringLiteral(" of ") + QString::number(kAttempts) +
                   QStringLiteral("); retrying"));
        QCoro::Task<> pausing = clock->sleep(pauseAfter(attempt));
        co_await pausing;
    }
}

} // namespace vostrel
