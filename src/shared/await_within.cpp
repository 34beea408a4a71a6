#include "shared/await_within.h"

#include "shared/detach.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace vostrel {

namespace {

// Whichever of the task and the limit comes first settles the race; the waiter resumes from the
// event loop, never from inside the timer or the task that settled it.
struct Race {
    std::optional<bool> result;
    std::coroutine_handle<> waiter;

    void settle(bool ended) {
        if (result) {
            return;
        }
        result = ended;
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

// Holds the race by plain pointer and is awaited as a named object: GCC 12 destroys a temporary
// awaiter of a co_await expression twice, and a shared pointer in it would then be released twice.
struct RaceAwaiter {
    Race* race;

    bool await_ready() const noexcept { return race->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    bool await_resume() const noexcept { return *race->result; }
};

QCoro::Task<> runToEnd(QCoro::Task<> task, std::shared_ptr<Race> race) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Ended all the same; the task reports its own errors.
    }
    race->settle(true);
}

} // namespace

QCoro::Task<bool> awaitWithin(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<> task) {
    auto race = std::make_shared<Race>();
    detach(runToEnd(std::move(task), race));
    std::unique_ptr<ClockTimer> timer;
    if (!race->result) {
        timer = clock.startTimer(limit, [race] { race->settle(false); });
    }
    RaceAwaiter awaiter{race.get()};
    const bool ended = co_await awaiter;
    co_return ended;
}

} // namespace vostrel
