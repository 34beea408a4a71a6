#include "support/temporary_storage.h"

#include "config/config_storage.h"
#include "support/memory_secure_store.h"
#include "support/test_env.h"

#include <QtCore/QSettings>

namespace vostrel::test {

TemporaryStorage::TemporaryStorage()
    : secure(std::make_shared<MemorySecureStore>())
    , storage(std::make_shared<ConfigStorage>(temporarySettings(dir), secure)) {
}

TemporaryStorage::~TemporaryStorage() = default;

} // namespace vostrel::test
