#pragma once

#include "config/secure_store.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace vostrel::test {

// A secure store in memory for tests that do not need the operating system's credential storage.
// Like the real one it answers on a later turn of the event loop, and it can be told to fail.
class MemorySecureStore : public SecureStore {
public:
    enum class Operation { read, write, remove };

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Every later call of operation throws SecureStoreException, until told otherwise.
    void setFailing(Operation operation, bool failing = true);

    // Direct access for arranging and checking a test, without the event loop.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    QStringList keys() const;

    // The calls made so far, in order, as "read KEY", "write KEY" or "remove KEY".
    const QStringList& calls() const { return _calls; }

private:
    QCoro::Task<> begin(Operation operation, const QString& key);

    QHash<QString, QString> _values;
    QSet<Operation> _failing;
    QStringList _calls;
};

} // namespace vostrel::test
