#include "app/vostrel_printer_agent_app.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "data/store/idempotency_store.h"
#include "data/store/offline_print_outbox.h"
#include "services/brand/platform_brand_service.h"

namespace vostrel {

QCoro::Task<VostrelPrinterAgentApp> loadVostrelPrinterAgentApp(VostrelPrinterAgentApp app) {
    const std::shared_ptr<ConfigStorage> storage = app.configStorage;
    app.initialConfig = co_await storage->load();
    app.lanIngestEnabled = co_await storage->load(settings::localIngestLanEnabled);
    app.kioskEnabled = co_await storage->load(settings::kioskEnabled);
    app.cashMachineTestEnabled = co_await storage->load(settings::cashMachineTestEnabled);
    app.standalonePosUrl = co_await storage->load(settings::standalonePosUrl);
    app.selfOrderKioskMode = co_await storage->load(settings::selfOrderKioskMode);
    app.posBaseUrl = co_await storage->load(settings::posBaseUrl);
    if (app.brandService) {
        auto loading = app.brandService->loadCached();
        app.brand = co_await loading;
    }
    co_return app;
}

} // namespace vostrel
