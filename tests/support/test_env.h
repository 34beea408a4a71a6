#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QSettings;
class QTemporaryDir;

namespace vostrel::test {

// Puts the test in Qt's test mode (settings and application data under ~/.qttest) with this
// program's identity, so no test touches a real installation's files.
void initTestEnvironment();

// A plain settings store backed by an INI file inside dir, empty at first.
std::unique_ptr<QSettings> temporarySettings(const QTemporaryDir& dir);

// Runs a coroutine to its end on the test's event loop and returns its result (tests only: the
// product never waits in a nested loop).
template <typename T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

inline void await(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

} // namespace vostrel::test
