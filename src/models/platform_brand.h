#pragma once

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// The white-label brand the screens wear: names, artwork and the colours that seed the theme.
// Colours are 0xAARRGGBB.
struct PlatformBrand {
    QString displayName;
    QString shortName;
    std::optional<QString> tagline;
    QString logoUrl;
    QString markUrl;
    quint32 primaryColor = 0xFF5850EC;
    quint32 primaryContrastColor = 0xFFFFFFFF;
    quint32 secondaryColor = 0xFF7C3AED;
    quint32 surfaceColor = 0xFFFFFFFF;
    quint32 textColor = 0xFF111827;

    // The brand used when none was fetched or cached.
    static PlatformBrand builtIn();

    // The logo when there is one, else the mark.
    QString displayLogo() const { return logoUrl.isEmpty() ? markUrl : logoUrl; }

    bool operator==(const PlatformBrand&) const = default;
};

} // namespace vostrel
