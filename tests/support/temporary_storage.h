#pragma once

#include <QtCore/QTemporaryDir>

#include <memory>

namespace vostrel {
class ConfigStorage;
}

namespace vostrel::test {

class MemorySecureStore;

// The configuration storage of one test: its settings file in a fresh temporary folder, its
// secrets in memory.
struct TemporaryStorage {
    TemporaryStorage();
    ~TemporaryStorage();

    QTemporaryDir dir;
    std::shared_ptr<MemorySecureStore> secure;
    std::shared_ptr<ConfigStorage> storage;
};

} // namespace vostrel::test
