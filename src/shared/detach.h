#pragma once

#include <qcoro/qcorotask.h>

namespace vostrel {

// Lets a started coroutine run on by itself: a QCoro task that is dropped before it ends still
// finishes and frees itself. For background steps that catch and log their own errors.
inline void detach(QCoro::Task<> task) {
    Q_UNUSED(task);
}

} // namespace vostrel
