/*
 * Defines the exception's constructor and the store's out-of-line virtual destructor.
 */
#include "config/secure_store.h"

namespace vostrel {

SecureStoreException::SecureStoreException(QString message, QString detail)
    : AgentException(std::move(message))
    , _detail(std::move(detail)) {
}

SecureStore::~SecureStore() = default;

} // namespace vostrel
