/*
 * Converts the backend's brand object into PlatformBrandDto, back into JSON for caching, and into
 * the PlatformBrand the screens use. fromJson starts from the struct's defaults and lets each
 * present, non-blank text replace one default. toJson writes every member back under the same
 * keys, so a cached brand reads back equal. toBrand copies the texts as they are and turns the
 * five colour texts into numbers through parseBrandHex, taking each colour that does not parse
 * from a default-built PlatformBrand.
 */
#include "data/api/dtos/platform_brand_dto.h"

#include "shared/transport_errors.h"

#include <cctype>

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// Gives the trimmed string at key, or fallback when the key is missing, holds a non-string
// (number, null, object) or is blank after trimming; "  Cafe " gives "Cafe" and "   " gives
// fallback.
QString textOr(const Json& json, const char* key, const QString& fallback) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return fallback;
    }
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    return text.isEmpty() ? fallback : text;
}

Json text(const QString& value) {
    return Json(value.toStdString());
}

} // namespace

PlatformBrandDto PlatformBrandDto::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw MalformedDataError(QStringLiteral("The brand is not a JSON object"));
    }
    PlatformBrandDto dto;
    dto.name = textOr(json, "name", dto.name);
    // Read after name so that a missing or blank short_name falls back to the name just read, not
    // to the built-in default.
    dto.shortName = textOr(json, "short_name", dto.name);
    const QString tagline = textOr(json, "tagline", QString());
    // A missing, non-text or blank tagline all become nullopt, so toJson leaves the key out and a
    // round trip keeps it absent.
    dto.tagline = tagline.isEmpty() ? std::nullopt : std::optional<QString>(tagline);
    dto.logoUrl = textOr(json, "logo_url", dto.logoUrl);
    dto.markUrl = textOr(json, "mark_url", dto.markUrl);
    dto.colorPrimary = textOr(json, "color_primary", dto.colorPrimary);
    dto.colorPrimaryContrast = textOr(json, "color_primary_contrast", dto.colorPrimaryContrast);
    dto.colorSecondary = textOr(json, "color_secondary", dto.colorSecondary);
    dto.colorSurface = textOr(json, "color_surface", dto.colorSurface);
    dto.colorText = textOr(json, "color_text", dto.colorText);
    return dto;
}

Json PlatformBrandDto::toJson() const {
    Json json = Json::object();
    json["name"] = text(name);
    json["short_name"] = text(shortName);
    if (tagline.has_value()) {
        json["tagline"] = text(*tagline);
    }
    json["logo_url"] = text(logoUrl);
    json["mark_url"] = text(markUrl);
    json["color_primary"] = text(colorPrimary);
    json["color_primary_contrast"] = text(colorPrimaryContrast);
    json["color_secondary"] = text(colorSecondary);
    json["color_surface"] = text(colorSurface);
    json["color_text"] = text(colorText);
    return json;
}

PlatformBrand PlatformBrandDto::toBrand() const {
    // Only its colours are used, as the fallback for each colour text that parseBrandHex rejects.
    const PlatformBrand defaults;
    PlatformBrand brand;
    brand.displayName = name;
    brand.shortName = shortName;
    brand.tagline = tagline;
    brand.logoUrl = logoUrl;
    brand.markUrl = markUrl;
    brand.primaryColor = parseBrandHex(colorPrimary, defaults.primaryColor);
    brand.primaryContrastColor = parseBrandHex(colorPrimaryContrast, defaults.primaryContrastColor);
    brand.secondaryColor = parseBrandHex(colorSecondary, defaults.secondaryColor);
    brand.surfaceColor = parseBrandHex(colorSurface, defaults.surfaceColor);
    brand.textColor = parseBrandHex(colorText, defaults.textColor);
    return brand;
}

quint32 parseBrandHex(const QString& text, quint32 fallback) {
    QString digits = text;
    // Only the first '#' is removed, wherever it stands, and trimming comes after, so " #5850EC "
    // becomes "5850EC"; a second '#' stays and fails the digit check below.
    if (const qsizetype hash = digits.indexOf(QLatin1Char('#')); hash >= 0) {
        digits.remove(hash, 1);
    }
    digits = digits.trimmed();
    if (digits.size() != 6) {
        return fallback;
    }
    for (const QChar c : std::as_const(digits)) {
        // Each of the six characters must be an ASCII hex digit; the code-point test rejects
        // anything above 0x7F, whatever toLatin1 turns it into.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
            return fallback;
        }
    }
    bool ok = false;
    // Six hex digits fit in 24 bits, so the conversion succeeds here; OR-ing with 0xFF000000 makes
    // the colour fully opaque, so "5850EC" gives 0xFF5850EC.
    const uint rgb = digits.toUInt(&ok, 16);
    return ok ? (0xFF000000u | rgb) : fallback;
}

} // namespace vostrel
