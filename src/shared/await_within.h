#pragma once

#include "shared/clock.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace vostrel {

// Waits for task, but no longer than limit on clock: true when the task ended in time (however
// it ended: an error counts as ended), false when the limit came first. After a time-out the task
// runs on by itself. This replaces polling loops that check a flag every few hundred milliseconds.
QCoro::Task<bool> awaitWithin(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<> task);

} // namespace vostrel
