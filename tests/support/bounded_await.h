// Runs a coroutine to its end inside a test, with a bound, and hands back its result or rethrows
// its exception (tests only: the product never waits in a nested loop).
#pragma once

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vostrel::test {

inline constexpr std::chrono::milliseconds kAwaitBound{10000};

namespace detail {

template <typename T>
struct AwaitState {
    bool done = false;
    QEventLoop* loop = nullptr;
    std::optional<T> value;
    std::exception_ptr error;
};

struct Nothing {};

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop != nullptr) {
        state->loop->quit();
    }
}

inline QCoro::Task<Nothing> asNothing(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Nothing{};
}

} // namespace detail

template <typename T>
T awaitBounded(QCoro::Task<T>&& task, std::chrono::milliseconds bound = kAwaitBound) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    QCoro::Task<> runner = detail::runToEnd(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        throw std::runtime_error("the operation did not finish in time");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    return std::move(*state->value);
}

inline void awaitBounded(QCoro::Task<>&& task, std::chrono::milliseconds bound = kAwaitBound) {
    awaitBounded(detail::asNothing(std::move(task)), bound);
}

} // namespace vostrel::test
