#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <vector>

namespace vostrel {

// Coroutines waiting for a store to settle (no print in flight, no flush running). Used on the
// event loop only.
class SettledWaiters {
public:
    // Completes at the next wake.
    QCoro::Task<> next();
    // Resumes every waiter from the event loop: the step that settled the store is still
    // unwinding when it calls this.
    void wake();

private:
    std::vector<std::coroutine_handle<>> _handles;
};

} // namespace vostrel
