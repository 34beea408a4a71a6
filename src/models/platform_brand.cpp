/*
 * Builds the built-in brand, whose short name repeats the display name and whose other fields keep
 * their defaults.
 */
#include "models/platform_brand.h"

namespace vostrel {

PlatformBrand PlatformBrand::builtIn() {
    PlatformBrand brand;
    brand.displayName = QStringLiteral("Vostrel Agent");
    brand.shortName = brand.displayName;
    return brand;
}

} // namespace vostrel
