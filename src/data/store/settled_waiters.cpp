/*
 * A parked coroutine's handle is stored by next and resumed by wake, each resume going through the
 * event loop's queue.
 */
#include "data/store/settled_waiters.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <utility>

namespace vostrel {

QCoro::Task<> SettledWaiters::next() {
    struct Parked {
        SettledWaiters* waiters;
        bool await_ready() const noexcept { return false; }
        // await_ready is always false, so every caller suspends here until a wake.
        void await_suspend(std::coroutine_handle<> handle) { waiters->_handles.push_back(handle); }
        void await_resume() const noexcept {}
    };
    co_await Parked{this};
}

void SettledWaiters::wake() {
    // The list is swapped out for an empty one first, so a waiter that parks again once it resumes
    // waits for the next wake.
    for (const std::coroutine_handle<> waiter : std::exchange(_handles, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace vostrel
