#include "support/memory_secure_store.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace vostrel::test {

namespace {

QString operationName(MemorySecureStore::Operation operation) {
    switch (operation) {
    case MemorySecureStore::Operation::read:
        return QStringLiteral("read");
    case MemorySecureStore::Operation::write:
        return QStringLiteral("write");
    case MemorySecureStore::Operation::remove:
        break;
    }
    return QStringLiteral("remove");
}

} // namespace

QCoro::Task<> MemorySecureStore::begin(Operation operation, const QString& key) {
    _calls.append(operationName(operation) + u' ' + key);
    const bool failing = _failing.contains(operation);
    // A real credential store answers asynchronously; callers must survive the suspension.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (failing) {
        throw SecureStoreException(QStringLiteral("Could not use the secure credential store"),
                                   QStringLiteral("simulated failure of ") + operationName(operation) + u' ' +
                                       key);
    }
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    co_await begin(Operation::read, key);
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
    co_await begin(Operation::write, key);
    _values.insert(key, value);
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
    co_await begin(Operation::remove, key);
    _values.remove(key);
}

void MemorySecureStore::setFailing(Operation operation, bool failing) {
    if (failing) {
        _failing.insert(operation);
    } else {
        _failing.remove(operation);
    }
}

std::optional<QString> MemorySecureStore::value(const QString& key) const {
    const auto it = _values.constFind(key);
    return it == _values.cend() ? std::nullopt : std::optional<QString>(*it);
}

void MemorySecureStore::setValue(const QString& key, const QString& value) {
    _values.insert(key, value);
}

QStringList MemorySecureStore::keys() const {
    QStringList keys = _values.keys();
    keys.sort();
    return keys;
}

} // namespace vostrel::test
