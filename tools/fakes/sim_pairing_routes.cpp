// The pairing handshake (discover the venue by its key, ask with Code A, poll until the venue's
// admin settles it) and the revocation that ends a pairing.
#include "simulated_venue_backend.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

namespace vostrel::fakes {

namespace {

// Pairing is refused only when the venue's "pairing" member exists and is not an object, or when
// its "accepting" member holds anything other than true. A venue with no pairing settings, or with
// settings that lack "accepting", accepts pairing.
bool acceptsPairing(const SimJson& venue) {
    const SimJson settings = venue.value("pairing", SimJson::object());
    return settings.is_object() && settings.value("accepting", true) == true;
}

} // namespace

// The key from the path is lowered before the comparison, so "VR-" finds the venue just as "vr-"
// does. A venue that refuses pairing is still discovered, with accepts_pairing false, so the
// refusal only surfaces at _pairInit.
SimHttpResponse SimulatedVenueBackend::_discover(const SimRouteCall& call) {
    const QString pairingKey = QStringLiteral("vr-") + _options.venueSlug;
    if (call.param("key").toLower() != pairingKey) {
        return messageAnswer(404, "No venue has this pairing key.");
    }
    return jsonAnswer(200, SimJson{{"venue_id", _venue["venue"]["id"]},
                                   {"venue_name", _venue["venue"]["name"]},
                                   {"venue_slug", _options.venueSlug.toStdString()},
                                   {"venue_logo_url", nullptr},
                                   {"accepts_pairing", acceptsPairing(_venue)}});
}

// The checks run in a fixed order: a missing field answers 422, a wrong key 404, a refusing venue
// 403 and a mismatched Code A 401. When the venue's pairing settings hold no "code_a" string, any
// Code A is taken. Each success appends a new pairing, even for a repeated request.
SimHttpResponse SimulatedVenueBackend::_pairInit(const SimRouteCall& call) {
    const QString pairingKey = QStringLiteral("vr-") + _options.venueSlug;
    const SimJson settings = _venue.value("pairing", SimJson::object());
    const std::optional<QString> requiredCodeA = stringMember(settings, "code_a");
    const SimJson body = parseBody(call.request.body);
    const auto key = stringMember(body, "pairing_key");
    const auto codeA = stringMember(body, "code_a");
    if (!key || !codeA) {
        return messageAnswer(422, "The pairing key and code are required.");
    }
    if (key->toLower() != pairingKey) {
        return messageAnswer(404, "No venue has this pairing key.");
    }
    if (!acceptsPairing(_venue)) {
        return messageAnswer(403, "This venue does not accept agents.");
    }
    if (requiredCodeA && *requiredCodeA != *codeA) {
        return messageAnswer(401, "Code A does not match.");
    }
    Pairing pairing;
    pairing.agentId = QStringLiteral("agent-paired-%1").arg(_nextPairing++);
    pairing.codeA = *codeA;
    // bounded excludes its upper end, so Code B always has six digits, from 100000 to 999999.
    pairing.codeB = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(100000, 1000000));
    pairing.pairingKey = *key;
    // With autoConfirmPairing, the first status poll already returns credentials; otherwise the
    // pairing starts at "awaiting_b".
    pairing.status = _options.autoConfirmPairing ? QStringLiteral("confirmed") : QStringLiteral("awaiting_b");
    _pairings.push_back(pairing);
    return jsonAnswer(
        200, SimJson{{"agent_id", pairing.agentId.toStdString()}, {"code_b", pairing.codeB.toStdString()}});
}

// A missing agent_id query item reads as an empty string. That matches no generated id, because
// each one starts with "agent-paired-". The first pairing with the id gives the answer.
SimHttpResponse SimulatedVenueBackend::_pairStatus(const SimRouteCall& call) {
    const QString agentId = QUrlQuery(QString::fromUtf8(call.request.query()))
                                .queryItemValue(QStringLiteral("agent_id"), QUrl::FullyDecoded);
    for (const Pairing& pairing : _pairings) {
        if (pairing.agentId != agentId) {
            continue;
        }
        SimJson answer = SimJson::object();
        answer["status"] = pairing.status.toStdString();
        if (pairing.status == QLatin1String("confirmed")) {
            // The simulator serves one agent identity: a confirmed pairing gets its credentials.
            answer["agent_secret"] = _options.agentSecret.toStdString();
            answer["venue_id"] = _venue["venue"]["id"];
            answer["venue_name"] = _venue["venue"]["name"];
            answer["venue_slug"] = _options.venueSlug.toStdString();
        }
        return jsonAnswer(200, answer);
    }
    return messageAnswer(404, "Pairing session not found.");
}

// Revoking only sets the flag and answers 204. No entry is removed from _pairings, so status polls
// for earlier pairings still answer.
SimHttpResponse SimulatedVenueBackend::_revoke(const SimRouteCall&) {
    _revoked = true;
    return SimHttpResponse::json(204, {});
}

} // namespace vostrel::fakes
