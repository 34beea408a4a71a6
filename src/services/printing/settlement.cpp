#include "services/printing/settlement.h"

#include <qcoro/qcorosignal.h>

namespace vostrel {

void Settlement::settle(std::exception_ptr error) {
    if (_settled) {
        return;
    }
    _settled = true;
    _error = std::move(error);
    // Waiters resume from the event loop, never inside whoever settles: the settling code finishes
    // its own bookkeeping before the next send on that printer starts.
    QMetaObject::invokeMethod(this, &Settlement::settled, Qt::QueuedConnection);
}

QCoro::Task<bool> waitSettled(std::shared_ptr<Settlement> settlement,
                              std::optional<std::chrono::milliseconds> bound) {
    if (settlement->isSettled()) {
        co_return true;
    }
    auto heard = qCoro(settlement.get(), &Settlement::settled, bound.value_or(std::chrono::milliseconds(-1)));
    const auto result = co_await std::move(heard);
    co_return result.has_value() || settlement->isSettled();
}

QCoro::Task<> awaitSettlement(std::shared_ptr<Settlement> settlement) {
    auto wait = waitSettled(settlement);
    co_await std::move(wait);
    if (settlement->error()) {
        std::rethrow_exception(settlement->error());
    }
}

} // namespace vostrel
