#pragma once

#include "data/store/sqlite_busy_retry.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <functional>

namespace vostrel {

// What the local stores take from outside; the defaults are the product's.
struct SqliteStoreOptions {
    // SQLite's own wait for a lock before it reports busy. It blocks the calling thread, so tests
    // that hold a lock on purpose shorten it.
    std::chrono::milliseconds busyTimeout{2000};
    // The lock retry's pauses; empty waits on a timer.
    SqliteBusyRetry::Pause pause;
    // Milliseconds since the Unix epoch; empty reads the system clock.
    std::function<qint64()> now;
};

} // namespace vostrel
