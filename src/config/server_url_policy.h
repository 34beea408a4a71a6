// The rules on backend and POS web-app addresses, shared by pairing, the POS screens and the state.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// The outcome of checking a server URL: the accepted URL or a message for staff, never both.
class ServerUrlValidation {
public:
    static ServerUrlValidation accepted(QString normalized);
    static ServerUrlValidation rejected(QString error);

    // Scheme "://" host, plus ":" port only when the URL gave one.
    const std::optional<QString>& normalized() const { return _normalized; }
    const std::optional<QString>& error() const { return _error; }
    bool isValid() const { return !_error.has_value(); }

private:
    ServerUrlValidation() = default;

    std::optional<QString> _normalized;
    std::optional<QString> _error;
};

// Only an https URL with a host is accepted; its path, query and fragment are dropped.
ServerUrlValidation validateServerUrl(const QString& text);

// The one spelling of a backend address that addresses are kept and compared in: scheme and host in
// lower case, no default port, no trailing "/". Text that is not a URL with a host is only trimmed.
QString normalizeServerUrl(const QString& text);

// The venue's slug in a POS URL: ".../cafe/pos" gives "cafe", otherwise the first path segment.
QString venueSlugFromPosUrl(const std::optional<QString>& url);

// The scheme, host and (when given) port of a POS URL.
std::optional<QString> serverBaseFromPosUrl(const std::optional<QString>& url);

QString normalizeVenueSlug(const QString& text);

// Venue codes are the slugs that start with "vr-".
bool isVenueCode(const QString& text);

std::optional<QString> venueCodeFromPosUrl(const std::optional<QString>& url);

std::optional<QString> buildPosUrlFromSlug(const QString& serverUrl, const QString& slug);

std::optional<QString> selfOrderUrlFromPosUrl(const std::optional<QString>& url);

} // namespace vostrel
