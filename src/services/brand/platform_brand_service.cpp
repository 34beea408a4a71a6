#include "services/brand/platform_brand_service.h"

#include "config/config_storage.h"
#include "config/settings.h"
#include "data/api/brand_api.h"
#include "data/api/dtos/platform_brand_dto.h"
#include "shared/logger.h"

namespace vostrel {

PlatformBrandService::PlatformBrandService(std::shared_ptr<ConfigStorage> storage, ApiClientOptions options)
    : _storage(std::move(storage))
    , _options(std::move(options)) {
}

QCoro::Task<PlatformBrand> PlatformBrandService::loadCached() {
    // Held here so the read may outlive this service.
    const std::shared_ptr<ConfigStorage> storage = _storage;
    try {
        auto load = storage->load(settings::platformBrand);
        const std::optional<nlohmann::ordered_json> cached = co_await load;
        if (cached.has_value()) {
            co_return PlatformBrandDto::fromJson(*cached).toBrand();
        }
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Failed to decode cached brand — ignoring cache"), error);
    }
    co_return PlatformBrand::builtIn();
}

QCoro::Task<std::optional<PlatformBrand>> PlatformBrandService::refresh(QString baseUrl) {
    const QString base = baseUrl.trimmed();
    if (base.isEmpty()) {
        co_return std::nullopt;
    }
    const std::shared_ptr<ConfigStorage> storage = _storage;
    const std::unique_ptr<ApiClient> client = ApiClient::unpaired(base, _options);
    try {
        auto fetch = BrandApi(*client).getBrand();
        const nlohmann::ordered_json answer = co_await fetch;
        const PlatformBrandDto dto = PlatformBrandDto::fromJson(answer);
        auto save = storage->save(settings::platformBrand, dto.toJson());
        co_await save;
        co_return dto.toBrand();
    } catch (const std::exception& error) {
        logMessage(LogLevel::debug, QStringLiteral("Brand refresh skipped — keeping the current brand"),
                   LogError::from(error));
    }
    co_return std::nullopt;
}

} // namespace vostrel
