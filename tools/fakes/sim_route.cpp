/*
 * Shared helpers for the route handlers: matching a request path to a route pattern, building JSON
 * answers, and reading bodies and members. Patterns and paths are split on '/', so they must have
 * equally many segments. Every answer helper goes through jsonText into SimHttpResponse::json.
 * parseBody, stringMember and idMember report bad input as a discarded value or none instead of
 * throwing.
 */
#include "sim_route.h"

#include <QtCore/QList>
#include <QtCore/QUrl>

namespace vostrel::fakes {

// For example, "/jobs/{uuid}/fail" against "/jobs/a%20b/fail" gives uuid = "a b". A trailing slash
// adds an empty segment, so "/jobs/x/fail/" does not match.
std::optional<QMap<QByteArray, QString>> matchRoutePath(const QByteArray& pattern, const QByteArray& path) {
    const QList<QByteArray> expected = pattern.split('/');
    const QList<QByteArray> segments = path.split('/');
    if (expected.size() != segments.size()) {
        return std::nullopt;
    }
    QMap<QByteArray, QString> params;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QByteArray& part = expected[i];
        if (part.startsWith('{') && part.endsWith('}')) {
            params.insert(part.mid(1, part.size() - 2), QUrl::fromPercentEncoding(segments[i]));
        } else if (part != segments[i]) {
            return std::nullopt;
        }
    }
    return params;
}

QByteArray jsonText(const SimJson& json) {
    return QByteArray::fromStdString(json.dump());
}

SimHttpResponse jsonAnswer(int status, const SimJson& json) {
    return SimHttpResponse::json(status, jsonText(json));
}

SimHttpResponse messageAnswer(int status, const char* message) {
    SimJson json = SimJson::object();
    json["message"] = message;
    return jsonAnswer(status, json);
}

std::string isoText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

SimJson parseBody(const QByteArray& body) {
    // The false argument turns off exceptions: invalid text, and an empty body too, yield a
    // discarded value.
    return SimJson::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

std::optional<QString> stringMember(const SimJson& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> idMember(const SimJson& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    // Non-string ids become their JSON text, so 42 gives "42" and true gives "true".
    return QString::fromStdString(it->dump());
}

} // namespace vostrel::fakes
