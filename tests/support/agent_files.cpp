/*
 * Opens both local stores inside the inherited temporary folder, which exists before these members
 * are initialised.
 */
#include "support/agent_files.h"

#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"

namespace vostrel::test {

AgentFiles::AgentFiles()
    : idempotency(IdempotencyStore::open(dir.path()))
    , outbox(OfflinePrintOutbox::open(dir.path())) {
}

AgentFiles::~AgentFiles() = default;

} // namespace vostrel::test
