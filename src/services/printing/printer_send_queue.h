#pragma once

#include "services/printing/settlement.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace vostrel {

// One line per printer: operations on one device key run strictly one after another in the order
// they were queued, whatever the one before them gave (a failure never blocks the next), while
// different devices run in parallel. Each caller gets its own operation's result or failure.
class PrinterSendQueue {
public:
    PrinterSendQueue();

    // operation: a callable returning QCoro::Task<T>; it is called only when its turn comes.
    template <typename Operation>
    auto run(QString deviceKey, Operation operation) -> decltype(operation()) {
        std::shared_ptr<Settlement> previous = _tails->value(deviceKey);
        auto mine = std::make_shared<Settlement>();
        _tails->insert(deviceKey, mine);
        return _runInTurn(_tails, std::move(deviceKey), std::move(previous), std::move(mine),
                          std::move(operation));
    }

    // Device keys with an operation waiting or running.
    QStringList busyKeys() const { return _tails->keys(); }

private:
    using Tails = QHash<QString, std::shared_ptr<Settlement>>;

    template <typename Operation>
    static auto _runInTurn(std::shared_ptr<Tails> tails, QString deviceKey,
                           std::shared_ptr<Settlement> previous, std::shared_ptr<Settlement> mine,
                           Operation operation) -> decltype(operation()) {
        using Result = typename decltype(operation())::value_type;
        if (previous) {
            auto turn = waitSettled(previous);
            co_await std::move(turn);
        }
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            try {
                auto task = operation();
                co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            _leave(*tails, deviceKey, mine);
            if (failure) {
                std::rethrow_exception(failure);
            }
        } else {
            std::optional<Result> result;
            try {
                auto task = operation();
                result.emplace(co_await std::move(task));
            } catch (...) {
                failure = std::current_exception();
            }
            _leave(*tails, deviceKey, mine);
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return std::move(*result);
        }
    }

    // The turn passes to the next in line; the key is forgotten when nothing queued behind.
    static void _leave(Tails& tails, const QString& deviceKey, const std::shared_ptr<Settlement>& mine);

    // Shared with running operations, so a queue that goes away never leaves them dangling.
    std::shared_ptr<Tails> _tails;
};

} // namespace vostrel
