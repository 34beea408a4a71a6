#pragma once

#include "config/agent_config.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

class ConfigStorage;
class IdempotencyStore;
class OfflinePrintOutbox;

// What the entry loads once before the first screen, handed to the root that owns the state and
// the runtime for the life of the process. The brand and the keep-running control join it as
// their services arrive.
struct VostrelPrinterAgentApp {
    std::shared_ptr<ConfigStorage> configStorage;
    std::shared_ptr<IdempotencyStore> idempotencyStore;
    std::shared_ptr<OfflinePrintOutbox> offlineOutbox;
    std::optional<AgentConfig> initialConfig;
    bool lanIngestEnabled = false;
    bool kioskEnabled = false;
    bool cashMachineTestEnabled = false;
    std::optional<QString> standalonePosUrl;
    bool selfOrderKioskMode = false;
    QString posBaseUrl;
};

// Reads the configuration and then each start-up setting, one after the other, into app (which
// holds the storage). A secure store that cannot be read fails the whole load: without it the
// agent must not start.
QCoro::Task<VostrelPrinterAgentApp> loadVostrelPrinterAgentApp(VostrelPrinterAgentApp app);

} // namespace vostrel
