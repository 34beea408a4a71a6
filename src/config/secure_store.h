#pragma once

#include "shared/agent_exception.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vostrel {

// The secure store could not do what was asked. Nothing in this layer catches it: a secret that
// cannot be read or kept is the caller's decision, never silently an empty value.
class SecureStoreException : public AgentException {
public:
    // message is for staff; detail is the store's own description, for the log.
    SecureStoreException(QString message, QString detail);

    const QString& detail() const noexcept { return _detail; }

private:
    QString _detail;
};

// A key-value store for values that carry a secret, kept by the operating system's protected
// credential storage rather than in the plain settings file.
class SecureStore {
public:
    virtual ~SecureStore();

    // None when the key holds no value.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that holds no value is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace vostrel
