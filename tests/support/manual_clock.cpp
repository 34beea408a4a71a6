#include "support/manual_clock.h"

#include <algorithm>

namespace vostrel::test {

struct ManualClock::Wait {
    ManualClock* clock;
    QDateTime endsAt;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        clock->_sleepers.push_back({endsAt, clock->_nextOrder++, handle});
    }
    void await_resume() const noexcept {}
};

ManualClock::ManualClock(QDateTime start)
    : _now(std::move(start)) {
}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        co_return;
    }
    Wait wait{this, _now.addMSecs(duration.count())};
    co_await wait;
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const QDateTime target = _now.addMSecs(by.count());
    while (true) {
        const auto next =
            std::min_element(_sleepers.begin(), _sleepers.end(), [](const Sleeper& a, const Sleeper& b) {
                return a.endsAt != b.endsAt ? a.endsAt < b.endsAt : a.order < b.order;
            });
        if (next == _sleepers.end() || next->endsAt > target) {
            break;
        }
        const Sleeper due = *next;
        _sleepers.erase(next);
        _now = std::max(_now, due.endsAt);
        due.handle.resume();
    }
    _now = target;
}

} // namespace vostrel::test
