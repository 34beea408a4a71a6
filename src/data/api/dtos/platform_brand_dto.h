#pragma once

#include "models/platform_brand.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vostrel {

// The brand as the backend sends it and as it is cached. Every text is trimmed; a member that is
// missing, not text or empty takes its default, so a half-filled brand still dresses the screens.
struct PlatformBrandDto {
    QString name = QStringLiteral("Vostrel");
    QString shortName = QStringLiteral("Vostrel");
    std::optional<QString> tagline;
    QString logoUrl;
    QString markUrl;
    QString colorPrimary = QStringLiteral("#5850EC");
    QString colorPrimaryContrast = QStringLiteral("#FFFFFF");
    QString colorSecondary = QStringLiteral("#7C3AED");
    QString colorSurface = QStringLiteral("#FFFFFF");
    QString colorText = QStringLiteral("#111827");

    // Throws MalformedDataError when json is not an object.
    static PlatformBrandDto fromJson(const nlohmann::ordered_json& json);
    // Every member in the order above; the tagline only when there is one.
    nlohmann::ordered_json toJson() const;

    // Colour texts that do not read as six hex digits fall back to the built-in colours.
    PlatformBrand toBrand() const;

    bool operator==(const PlatformBrandDto&) const = default;
};

// "#RRGGBB" (the first "#" removed, then trimmed) as an opaque 0xAARRGGBB colour; fallback for
// anything other than exactly six hexadecimal digits.
quint32 parseBrandHex(const QString& text, quint32 fallback);

} // namespace vostrel
