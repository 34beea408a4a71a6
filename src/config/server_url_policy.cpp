/*
 * Checks, normalizes and takes apart backend and POS web-app URLs through QUrl. validateServerUrl
 * is the gate for a backend address and reduces it to scheme, host and port; buildPosUrlFromSlug
 * relies on it. The POS URL readers parse leniently through parsedUrl and give empty text or none
 * on anything unusable. Slugs pass through normalizeVenueSlug before they are compared or joined
 * into a URL, so "/Cafe/" and "cafe" are treated alike.
 */
#include "config/server_url_policy.h"

#include "config/default_urls.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace vostrel {

namespace {

// Built through QUrl so an IPv6 host keeps its brackets.
QString schemeHostPort(const QUrl& url) {
    QUrl base;
    base.setScheme(url.scheme());
    base.setHost(url.host());
    // url.port() is -1 when the URL gave none, and setting -1 leaves the port out, so an absent
    // port stays absent.
    base.setPort(url.port());
    return base.toString();
}

std::optional<QUrl> parsedUrl(const std::optional<QString>& text) {
    // Blank or whitespace-only text counts as no URL.
    if (!text.has_value() || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text->trimmed());
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

ServerUrlValidation ServerUrlValidation::accepted(QString normalized) {
    ServerUrlValidation validation;
    validation._normalized = std::move(normalized);
    return validation;
}

ServerUrlValidation ServerUrlValidation::rejected(QString error) {
    ServerUrlValidation validation;
    validation._error = std::move(error);
    return validation;
}

ServerUrlValidation validateServerUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return ServerUrlValidation::rejected(QStringLiteral("Server URL is required"));
    }
    const QUrl url(trimmed);
    // QUrl takes text without a scheme, such as "cafe.example", as a bare path, so scheme and host
    // are checked as well.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return ServerUrlValidation::rejected(QStringLiteral("Invalid URL — must look like ") +
                                             stagingServerExampleUrl());
    }
    const QString scheme = url.scheme();
    // Plain http gets its own message rather than the generic scheme error.
    if (scheme == u"http") {
        return ServerUrlValidation::rejected(QStringLiteral("Only HTTPS is allowed in release builds"));
    }
    if (scheme != u"https") {
        return ServerUrlValidation::rejected(QStringLiteral("URL scheme must be http or https, got \"") +
                                             scheme + u'"');
    }
    return ServerUrlValidation::accepted(schemeHostPort(url));
}

QString normalizeServerUrl(const QString& text) {
    QString trimmed = text.trimmed();
    QUrl url(trimmed);
    // Text that does not parse or has no host only loses its trailing slashes, so " cafe/// "
    // becomes "cafe".
    if (!url.isValid() || url.host().isEmpty()) {
        while (trimmed.endsWith(u'/')) {
            trimmed.chop(1);
        }
        return trimmed;
    }
    url.setScheme(url.scheme().toLower());
    url.setHost(url.host().toLower());
    if ((url.scheme() == u"https" && url.port() == 443) || (url.scheme() == u"http" && url.port() == 80)) {
        url.setPort(-1);
    }
    QString path = url.path();
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    url.setPath(path);
    return url.toString();
}

QString venueSlugFromPosUrl(const std::optional<QString>& url) {
    const std::optional<QUrl> parsed = parsedUrl(url);
    if (!parsed.has_value()) {
        return {};
    }
    QStringList segments;
    // Splitting the encoded path keeps an encoded "/" inside one segment; each segment is then
    // decoded on its own.
    for (const QString& segment : parsed->path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts)) {
        segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
    }
    if (segments.isEmpty()) {
        return {};
    }
    // "/cafe/pos" gives "cafe", "/pos" alone has one segment and gives "pos", and "/cafe/menu"
    // gives "cafe".
    if (segments.last() == u"pos" && segments.size() >= 2) {
        return segments.at(segments.size() - 2);
    }
    return segments.first();
}

std::optional<QString> serverBaseFromPosUrl(const std::optional<QString>& url) {
    const std::optional<QUrl> parsed = parsedUrl(url);
    if (!parsed.has_value() || parsed->host().isEmpty()) {
        return std::nullopt;
    }
    return schemeHostPort(*parsed);
}

QString normalizeVenueSlug(const QString& text) {
    QString slug = text.trimmed().toLower();
    while (slug.startsWith(u'/')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'/')) {
        slug.chop(1);
    }
    // Trimmed again because removing slashes can expose spaces, as in "/ cafe /".
    return slug.trimmed();
}

bool isVenueCode(const QString& text) {
    // Normalization comes first, so " VR-Bar/" counts as a venue code.
    return normalizeVenueSlug(text).startsWith(QStringLiteral("vr-"));
}

std::optional<QString> venueCodeFromPosUrl(const std::optional<QString>& url) {
    const QString slug = normalizeVenueSlug(venueSlugFromPosUrl(url));
    if (!isVenueCode(slug)) {
        return std::nullopt;
    }
    return slug;
}

std::optional<QString> buildPosUrlFromSlug(const QString& serverUrl, const QString& slug) {
    const ServerUrlValidation server = validateServerUrl(serverUrl);
    const QString normalizedSlug = normalizeVenueSlug(slug);
    // The check runs on the normalized slug, so a slug of only slashes or spaces gives none.
    if (!server.isValid() || normalizedSlug.isEmpty()) {
        return std::nullopt;
    }
    return *server.normalized() + u'/' + normalizedSlug + QStringLiteral("/pos");
}

std::optional<QString> selfOrderUrlFromPosUrl(const std::optional<QString>& url) {
    // Unlike buildPosUrlFromSlug, this base does not have to be https; it keeps whatever scheme
    // the POS URL has.
    const std::optional<QString> base = serverBaseFromPosUrl(url);
    const QString slug = normalizeVenueSlug(venueSlugFromPosUrl(url));
    if (!base.has_value() || slug.isEmpty()) {
        return std::nullopt;
    }
    return *base + u'/' + slug + QStringLiteral("/self-order");
}

} // namespace vostrel
