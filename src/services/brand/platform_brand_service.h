#pragma once

#include "data/api/api_client.h"
#include "models/platform_brand.h"

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vostrel {

class ConfigStorage;

// The white-label brand: the copy cached from the last successful fetch (or the built-in brand)
// for the first frame, and a fresh copy from the venue's backend once the network is there.
class PlatformBrandService {
public:
    explicit PlatformBrandService(std::shared_ptr<ConfigStorage> storage, ApiClientOptions options = {});

    PlatformBrandService(const PlatformBrandService&) = delete;
    PlatformBrandService& operator=(const PlatformBrandService&) = delete;

    // The cached brand; the built-in one when nothing usable is cached. Never throws.
    QCoro::Task<PlatformBrand> loadCached();

    // Fetches the brand from the backend at baseUrl, caches it and returns it; none when baseUrl
    // is blank or anything fails, so the caller keeps the brand it has. Never throws.
    QCoro::Task<std::optional<PlatformBrand>> refresh(QString baseUrl);

private:
    std::shared_ptr<ConfigStorage> _storage;
    ApiClientOptions _options;
};

} // namespace vostrel
