#pragma once

#include "shared/clock.h"

#include <chrono>
#include <memory>

namespace vostrel {

// What the local stores take from outside; the defaults are the product's.
struct SqliteStoreOptions {
    // SQLite's own wait for a lock before it reports busy. It blocks the calling thread, so tests
    // that hold a lock on purpose shorten it.
    std::chrono::milliseconds busyTimeout{2000};
    // The time of printed marks and of a damaged file kept aside, and the lock retry's pauses.
    std::shared_ptr<Clock> clock = SystemClock::shared();
};

} // namespace vostrel
