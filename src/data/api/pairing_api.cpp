/*
 * Maps each pairing call's HTTP answer to its DTO or to a PairingException. For discover, init and
 * status, only 200 counts as success, and only then is the body parsed into the DTO. Any other
 * status is turned into a staff-facing sentence by that call's own message function. Those
 * functions are fed whatever words extractPairingErrorMessage pulls from the error body. revoke
 * has its own, wider list of accepted statuses and never reads the body.
 */
#include "data/api/pairing_api.h"

#include "shared/agent_exceptions.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

QString statusText(int status) {
    return QString::number(status);
}

// " — " and the server's words, when it gave any.
QString dashPart(const QString& serverText) {
    // An empty server text adds nothing; "upstream down" becomes " — upstream down", so the
    // sentence reads "…pairing key — upstream down. Try again shortly."
    return serverText.isEmpty() ? QString() : QStringLiteral(" — ") + serverText;
}

// Used only on 200 answers; unlike extractPairingErrorMessage, this parse runs with exceptions on,
// so a body that is not JSON throws nlohmann's parse error to the caller.
Json objectOf(const QByteArray& body) {
    return Json::parse(body.constData(), body.constData() + body.size());
}

} // namespace

QString extractPairingErrorMessage(const QByteArray& body) {
    if (body.isEmpty()) {
        return {};
    }
    // Passing no callback and false turns parse exceptions off: a malformed body yields a
    // discarded value instead of throwing, so an error answer's garbage body can never mask its
    // status.
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return {};
    }
    // "message" is tried before "error"; a missing, non-string or empty "message" falls through,
    // e.g. {"message":"","error":"Bad key"} gives "Bad key".
    for (const char* key : {"message", "error"}) {
        const auto it = json.find(key);
        if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return QString::fromStdString(it->get<std::string>());
        }
    }
    return {};
}

// Checked in order: the fixed sentences for 404, 403 and 429 (server words ignored), then any 5xx,
// then the server's own text, then a generic sentence. For example, 502 with "timeout" gives "The
// server had a problem checking the pairing key — timeout. Try again shortly."
QString discoverErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 404:
        return QStringLiteral(
            "Pairing key not recognised. Ask your admin to check the Pairing Key in Filament.");
    case 403:
        return QStringLiteral(
            "This venue has not enabled the Printer Agent yet. Ask your admin to turn it on "
            "in Filament settings.");
    case 429:
        return QStringLiteral("Too many attempts. Wait a moment, then try again.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem checking the pairing key") + dashPart(serverText) +
               QStringLiteral(". Try again shortly.");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    // Reached only below 500 with no server text and no fixed case, e.g. 400 gives "Could not
    // check the pairing key (HTTP 400). Check your connection and the Server URL."
    return QStringLiteral("Could not check the pairing key (HTTP ") + statusText(status) +
           QStringLiteral("). Check your connection and the Server URL.");
}

// Same order as discoverErrorMessage, but 400 and 422 prefer the server's text over the fixed
// sentence, since it names what was invalid; 401 and 403 share one sentence.
QString initErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 400:
    case 422:
        return serverText.isEmpty()
                   ? QStringLiteral("The pairing data is not valid. Check the Pairing Key and Code A.")
                   : serverText;
    case 401:
    case 403:
        return QStringLiteral(
            "Code A is wrong or was refused. Ask your admin to generate a new code in Filament.");
    case 404:
        return QStringLiteral("Pairing session not found. Your admin needs to generate a new code.");
    case 409:
        return QStringLiteral(
            "This device is already paired with this venue. Tap Re-pair in Settings to reset "
            "it, or use a new code from your admin.");
    case 410:
        return QStringLiteral(
            "Code A has expired. Ask your admin to generate a new code in Filament — a code is "
            "usually valid for only a few minutes.");
    case 429:
        return QStringLiteral("Too many pairing attempts. Wait one minute, then try again.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem while pairing") + dashPart(serverText) +
               QStringLiteral(". Try again shortly.");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    return QStringLiteral("Pairing failed (HTTP ") + statusText(status) +
           QStringLiteral("). Check the Server URL and try again.");
}

// Only 404 and 410 have fixed sentences here, and the 5xx sentence ends without the "Try again
// shortly" advice the other two give.
QString statusErrorMessage(int status, const QString& serverText) {
    switch (status) {
    case 404:
        return QStringLiteral("The pairing session expired before your admin could confirm it. Start pairing "
                              "again from the beginning.");
    case 410:
        return QStringLiteral("The pairing session has expired. Start pairing again from the beginning.");
    default:
        break;
    }
    if (status >= 500) {
        return QStringLiteral("The server had a problem checking the pairing status") + dashPart(serverText) +
               QStringLiteral(".");
    }
    if (!serverText.isEmpty()) {
        return serverText;
    }
    return QStringLiteral("Could not check the pairing status (HTTP ") + statusText(status) +
           QStringLiteral(").");
}

// The pairing key goes in as one encoded path segment; any status but 200, redirects included,
// becomes a PairingException before the body is touched.
QCoro::Task<DiscoverResponseDto> PairingApi::discover(QString pairingKey) {
    auto call = _api.send("GET", QStringLiteral("/api/agent/discover/") + encodePathSegment(pairingKey),
                          std::nullopt, _api.timeout(), false);
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(discoverErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return DiscoverResponseDto::fromJson(objectOf(answer.body));
}

// The request DTO is serialised into the JSON body; a 200 body that is not a JSON object fails in
// objectOf or the DTO parser.
QCoro::Task<PairInitResponseDto> PairingApi::init(PairInitRequestDto request) {
    auto call =
        _api.send("POST", QStringLiteral("/api/agent/pair/init"), jsonBody(request.toJson()), _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(initErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return PairInitResponseDto::fromJson(objectOf(answer.body));
}

// The agent id is passed through encodePathSegment even though it lands in the query string.
QCoro::Task<PairStatusResponseDto> PairingApi::status(QString agentId) {
    auto call =
        _api.send("GET", QStringLiteral("/api/agent/pair/status?agent_id=") + encodePathSegment(agentId),
                  std::nullopt, _api.timeout(), false);
    const HttpAnswer answer = co_await call;
    if (answer.status != 200) {
        throw PairingException(statusErrorMessage(answer.status, extractPairingErrorMessage(answer.body)));
    }
    co_return PairStatusResponseDto::fromJson(objectOf(answer.body));
}

// 200, 204 and 401 all end quietly; 403 and everything else go to throwUnexpected. The answer body
// is never read.
QCoro::Task<> PairingApi::revoke() {
    auto call = _api.send("POST", QStringLiteral("/api/agent/revoke"), std::nullopt, _api.timeout());
    const HttpAnswer answer = co_await call;
    if (answer.status != 200 && answer.status != 204 && answer.status != 401) {
        answer.throwUnexpected(QStringLiteral("revoke"));
    }
}

} // namespace vostrel
