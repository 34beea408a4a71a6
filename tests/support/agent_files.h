#pragma once

#include "support/temporary_storage.h"

#include <memory>

namespace vostrel {
class IdempotencyStore;
class OfflinePrintOutbox;
} // namespace vostrel

namespace vostrel::test {

// Everything one agent keeps on disk, in a fresh temporary folder: the configuration storage and
// the two local stores.
struct AgentFiles : TemporaryStorage {
    AgentFiles();
    ~AgentFiles();

    std::shared_ptr<IdempotencyStore> idempotency;
    std::shared_ptr<OfflinePrintOutbox> outbox;
};

} // namespace vostrel::test
