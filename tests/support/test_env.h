#pragma once

#include <QtCore/QString>

#include "support/bounded_await.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

class QSettings;
class QTemporaryDir;

namespace vostrel::test {

// Puts the test in Qt's test mode (settings and application data under ~/.qttest) with this
// program's identity, so no test touches a real installation's files.
void initTestEnvironment();

// A plain settings store backed by an INI file inside dir, empty at first.
std::unique_ptr<QSettings> temporarySettings(const QTemporaryDir& dir);

// Runs a coroutine to its end on the test's event loop, with a bound, and returns its result or
// rethrows its exception (tests only: the product never waits in a nested loop).
template <typename T>
T await(QCoro::Task<T>&& task) {
    return awaitBounded(std::move(task));
}

inline void await(QCoro::Task<>&& task) {
    awaitBounded(std::move(task));
}

// Runs the call and gives the error it raised, or none.
template <typename T>
std::exception_ptr errorOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace vostrel::test
