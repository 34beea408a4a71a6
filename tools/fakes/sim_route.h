#pragma once

#include "sim_http_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vostrel::fakes {

using SimJson = nlohmann::ordered_json;

// Who may call a route of the simulated backend.
enum class SimAccess {
    open,  // anyone: pairing, the brand, the venue calls made by slug
    agent, // a paired agent's credentials; anything else is answered 401 before the handler runs
};

// How a route's body reaches its handler.
enum class SimBody {
    raw,  // left to the handler, which reads the request's bytes itself
    json, // read before the handler: empty or multipart is {}, malformed JSON is answered 400
};

// One request as a route's handler sees it.
struct SimRouteCall {
    const SimHttpRequest& request;
    // The JSON body of a SimBody::json route; an empty object for the others.
    SimJson body;
    // The "{name}" segments of the route's pattern, percent-decoded.
    QMap<QByteArray, QString> params;

    QString param(const QByteArray& name) const { return params.value(name); }
};

// The parameters of path when it matches pattern, segment by segment: literal segments match
// themselves, "{name}" matches any one segment (the empty one too). None when it does not match.
std::optional<QMap<QByteArray, QString>> matchRoutePath(const QByteArray& pattern, const QByteArray& path);

// What the handlers answer and read with.
QByteArray jsonText(const SimJson& json);
SimHttpResponse jsonAnswer(int status, const SimJson& json);
SimHttpResponse messageAnswer(int status, const char* message);
std::string isoText(const QDateTime& time);
// Discarded (is_discarded) when the body is not JSON.
SimJson parseBody(const QByteArray& body);
std::optional<QString> stringMember(const SimJson& json, const char* key);
// Ids the agent may send as numbers or as text.
std::optional<QString> idMember(const SimJson& json, const char* key);

} // namespace vostrel::fakes
