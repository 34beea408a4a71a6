/*
 * Carries LAN calls between stations and the captain. On a crew station, call signs the JSON body
 * with the device's secret, posts it to the captain and checks the signed answer; on the captain
 * itself, call goes straight to handle. handleNetwork is the captain's side of a post: it checks
 * the secret, headers, signature, time and nonce before handle dispatches the operation to the
 * floor coordinator, the handover board or the relay outbox, all three sharing the one clock. The
 * state kept across calls is the learned clock offset on a crew station and the remembered nonces
 * and start time on the captain.
 */
#include "services/lan/lan_sync_service.h"

#include "config/secure_random.h"
#include "services/lan/lan_signing.h"
#include "shared/clock.h"
#include "shared/json_fields.h"
#include "shared/logger.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>

namespace vostrel {

using Json = nlohmann::ordered_json;

namespace {

namespace jf = jsonfield;

// Nothing the captain answers comes near this; more is not an answer to read.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
// Batches handed out per take when none is asked for; an asked limit is clamped to 1 through
// kMaxTakeLimit.
constexpr int kDefaultTakeLimit = 5;
constexpr int kMaxTakeLimit = 100;

// The op's wire name as text for URLs and logs; wireBytes gives the same name as bytes for
// signing.
QString wireText(LanCallOp op) {
    const std::string_view wire = lanCallOpWire(op);
    return QString::fromLatin1(wire.data(), qsizetype(wire.size()));
}

QByteArrayView wireBytes(LanCallOp op) {
    const std::string_view wire = lanCallOpWire(op);
    return QByteArrayView(wire.data(), qsizetype(wire.size()));
}

// A decimal integer, optionally negative, with no more digits than a time in milliseconds needs
// for the next thirty thousand years: anything longer is refused before it can overflow.
std::optional<qint64> decimalInteger(const QByteArray& text) {
    // Example: "-" leaves no digits and "+5" holds a non-digit, so both are refused;
    // "1700000000000" has 13 digits and reads.
    const qsizetype digitsFrom = text.startsWith('-') ? 1 : 0;
    const qsizetype digits = text.size() - digitsFrom;
    if (digits < 1 || digits > 15) {
        return std::nullopt;
    }
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    return text.toLongLong();
}

// Keys of second overwrite the same keys of first; a second that is not an object leaves first as
// it is.
Json merged(Json first, const Json& second) {
    if (second.is_object()) {
        for (const auto& [key, value] : second.items()) {
            first[key] = value;
        }
    }
    return first;
}

// An empty string counts as absent, so an empty id fails the same check as a missing one.
std::optional<QString> nonEmptyText(const Json& body, const char* key) {
    std::optional<QString> text = jf::optionalText(body, key);
    if (text && text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Gives an empty list when the key is missing or not an array, and skips items that are not
// strings.
QStringList texts(const Json& body, const char* key) {
    QStringList list;
    const auto it = body.find(key);
    if (it != body.end() && it->is_array()) {
        for (const Json& item : *it) {
            if (item.is_string()) {
                list.append(jf::toQString(item.get_ref<const std::string&>()));
            }
        }
    }
    return list;
}

std::optional<qint64> integerMember(const Json& body, const char* key) {
    const auto it = body.find(key);
    // Absent or unreadable gives none; a negative, fractional or too-large number does not read
    // either.
    return it == body.end() ? std::nullopt : lanWireInteger(*it);
}

Json answer(const char* key, Json value) {
    Json json = Json::object();
    json[key] = std::move(value);
    return json;
}

Json error(const char* code) {
    return answer("error", code);
}

} // namespace

bool lanRelayPathAllowed(const QString& path) {
    // \A and \z bind the whole text: "/shop_1/pos/offline-orders/sync" passes, while an extra
    // segment, another ending or a trailing newline fails.
    static const QRegularExpression pattern(
        QStringLiteral("\\A/[A-Za-z0-9_-]+/pos/offline-(orders|payments|actions)/sync\\z"));
    return pattern.match(path).hasMatch();
}

// The start time is taken once: requests signed before it are refused, since nonces seen before a
// restart are not remembered.
LanSyncService::LanSyncService(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options))
    , _startedAtMs(_options.clock->now().toMSecsSinceEpoch())
    , _floor(_options.clock)
    , _handovers(_options.clock)
    , _outbox(_options.clock)
    , _network(new QNetworkAccessManager(this)) {
}

LanSyncService::~LanSyncService() = default;

qint64 LanSyncService::_nowMs() const {
    return _options.clock->now().toMSecsSinceEpoch();
}

bool LanSyncService::servesLan() const {
    // Only a captain config answers LAN calls.
    return _config && _config->isCaptain();
}

bool LanSyncService::configure(std::optional<LanSyncConfig> config) {
    const bool served = servesLan();
    // An inactive config counts as none.
    if (config && !config->isActive()) {
        config.reset();
    }
    _config = std::move(config);
    // True when this change turned serving on or off.
    return served != servesLan();
}

std::optional<QUrl> LanSyncService::captainUrl(const QString& captainAddress, quint16 port, LanCallOp op) {
    // One host name or address, and nothing that could carry a port, a user, a path or a query of
    // its own into the URL.
    static const QRegularExpression hostName(QStringLiteral("\\A[A-Za-z0-9]([A-Za-z0-9.-]{0,252})\\z"));
    // An IPv6 address holds colons that the host pattern refuses, so it passes by address parsing
    // instead.
    const bool ipv6 = QHostAddress(captainAddress).protocol() == QAbstractSocket::IPv6Protocol;
    if (!ipv6 && !hostName.match(captainAddress).hasMatch()) {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // In strict mode an invalid host leaves the URL invalid, which the check below turns into
    // none.
    url.setHost(captainAddress, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(QStringLiteral("/lan/") + wireText(op));
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<LanSyncService::Sent> LanSyncService::_send(QUrl url, LanCallOp op, QByteArray body,
                                                        QString device, QString secret) {
    Sent sent;
    sent.nonce = secureRandomHex(16).toLatin1();
    // Signs with local time plus the offset learned from a signed skew answer, so a crew clock
    // that is off still falls inside the captain's window.
    const QByteArray time = QByteArray::number(_nowMs() + _clockOffset.count());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Lan-Device", device.toUtf8());
    request.setRawHeader("X-Lan-Time", time);
    request.setRawHeader("X-Lan-Nonce", sent.nonce);
    request.setRawHeader("X-Lan-Signature",
                         lansigning::requestSignature(secret, wireBytes(op), time, sent.nonce, body));
    request.setTransferTimeout(int(_options.requestTimeout.count()));
    QNetworkReply* reply = _network->post(request, body);
    // The whole exchange is bounded, not only each pause in it.
    QTimer::singleShot(_options.requestTimeout, reply, &QNetworkReply::abort);
    // An answer growing past 16 MiB is aborted, and so ends as a network error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxAnswerBytes) {
            reply->abort();
        }
    });
    auto waiting = qCoro(reply).waitForFinished();
    co_await waiting;
    // deleteLater keeps the reply readable for the rest of this call.
    reply->deleteLater();
    sent.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came, and an abort by either limit or a timeout also counts as
    // unreachable; other errors that carry a status, such as 401, go on so the caller can read the
    // body and headers.
    if (sent.status == 0 || reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        sent.networkError = true;
        co_return sent;
    }
    sent.body = reply->readAll();
    if (reply->hasRawHeader("x-lan-signature")) {
        sent.signature = reply->rawHeader("x-lan-signature");
    }
    if (reply->hasRawHeader("x-lan-now")) {
        sent.now = reply->rawHeader("x-lan-now");
    }
    co_return sent;
}

QCoro::Task<Json> LanSyncService::call(LanCallOp op, Json body) {
    // Without a config the LAN is off; an inactive one was already dropped by configure.
    if (!_config) {
        co_return Json{{"status", "off"}};
    }
    if (!body.is_object()) {
        body = Json::object();
    }
    // A copy, so a configure during the awaits below cannot change the values this call signs
    // with.
    const LanSyncConfig config = *_config;
    body["device_id"] = config.deviceId().toStdString();
    if (config.deviceLabel()) {
        body["device_label"] = config.deviceLabel()->toStdString();
    }
    if (config.isCaptain()) {
        // On the captain the call is handled in place with fromNetwork false, which also allows
        // the captain-only outbox operations.
        co_return merged(Json{{"status", "ok"}, {"captain", true}}, handle(op, body, false));
    }
    const QString address = config.captainAddress().value_or(QString());
    if (address.isEmpty()) {
        co_return Json{{"status", "unreachable"}};
    }
    const QString opText = wireText(op);
    const std::optional<QUrl> url = captainUrl(address, _options.captainPort, op);
    if (!url) {
        logWarning(QStringLiteral("LAN ") + opText +
                   QStringLiteral(": the captain address is not a host name or IP address"));
        co_return Json{{"status", "unreachable"}};
    }
    // alive is checked after each await before any member is touched, and a false one ends the
    // call as unreachable.
    const LifeToken::Watch alive = _life.watch();
    // Encoded once: the signature covers exactly these bytes, on the first try and the retry.
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString secret = config.token();
    auto first = _send(*url, op, bytes, config.deviceId(), secret);
    Sent sent = co_await first;
    if (!alive) {
        co_return Json{{"status", "unreachable"}};
    }
    // A 401 carrying the captain's time may be a clock-skew refusal. The time is trusted only when
    // signed with this secret over this request's nonce and within kMaxOffsetMs; the offset is
    // then kept and the same bytes are sent once more with a fresh nonce and time. Example: a
    // captain time of 1,700,000,030,000 ms against a local 1,700,000,000,000 gives an offset of
    // 30,000, logged as 30 s. A second 401 ends as refused.
    if (!sent.networkError && sent.status == 401 && sent.now) {
        const std::optional<qint64> captainNow = decimalInteger(*sent.now);
        const bool signedByCaptain =
            captainNow && sent.signature &&
            lansigning::sameSignature(*sent.signature,
                                      lansigning::skewSignature(secret, sent.nonce, *sent.now));
        const qint64 offset = captainNow ? *captainNow - _nowMs() : 0;
        if (!signedByCaptain) {
            logWarning(QStringLiteral("LAN ") + opText +
                       QStringLiteral(": the captain time is not signed by the captain, ignored"));
        } else if (qAbs(offset) > kMaxOffsetMs) {
            logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": the captain time is ") +
                       QString::number(std::llround(double(offset) / 1000.0)) +
                       QStringLiteral(" s off this device, ignored"));
        } else {
            _clockOffset = std::chrono::milliseconds(offset);
            logInfo(QStringLiteral("LAN: clock is ") +
                    QString::number(std::llround(double(offset) / 1000.0)) +
                    QStringLiteral(" s off the captain, signing with the captain time"));
            auto retry = _send(*url, op, bytes, config.deviceId(), secret);
            sent = co_await retry;
            if (!alive) {
                co_return Json{{"status", "unreachable"}};
            }
        }
    }
    if (sent.networkError) {
        logDebug(QStringLiteral("LAN ") + opText + QStringLiteral(" could not reach the captain at ") +
                 address);
        co_return Json{{"status", "unreachable"}};
    }
    if (sent.status != 200) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(" refused by captain: HTTP ") +
                   QString::number(sent.status));
        co_return Json{{"status", "refused"}, {"http_status", sent.status}};
    }
    // The answer signature binds the body to this request's nonce, so an answer to another
    // request, or one not made with this secret, does not pass.
    if (!sent.signature || !lansigning::sameSignature(*sent.signature, lansigning::responseSignature(
                                                                           secret, sent.nonce, sent.body))) {
        logWarning(QStringLiteral("LAN ") + opText +
                   QStringLiteral(": the answer is not signed by the captain, ignored"));
        co_return Json{{"status", "unreachable"}};
    }
    // Parsing without exceptions gives a discarded value on bad text, which is not an object and
    // so ends as unreachable.
    const Json decoded =
        Json::parse(sent.body.constData(), sent.body.constData() + sent.body.size(), nullptr, false);
    if (!decoded.is_object()) {
        co_return Json{{"status", "unreachable"}};
    }
    // Keys in the captain's answer overwrite status and captain when they share a name.
    co_return merged(Json{{"status", "ok"}, {"captain", false}}, decoded);
}

QString LanSyncService::_secretOf(const std::optional<QByteArray>& device) const {
    // Returns empty, and so a refusal, when there is no config or device header, when the device
    // claims the captain's own id, and when the id has no crew token.
    if (!_config || !device || device->isEmpty()) {
        return {};
    }
    const QString id = QString::fromUtf8(*device);
    if (id == _config->deviceId()) {
        return {};
    }
    return _config->crewTokens().value(id);
}

LanNetworkAnswer LanSyncService::_refuseForTime(const QString& secret, const QByteArray& nonce,
                                                qint64 now) const {
    const QByteArray nowText = QByteArray::number(now);
    // A 401 with no body that carries the captain's time and its skew signature over the request's
    // nonce, which is what call checks before retrying.
    return LanNetworkAnswer{401, std::nullopt, lansigning::skewSignature(secret, nonce, nowText), now};
}

LanNetworkAnswer LanSyncService::handleNetwork(const LanRequestHeaders& headers, LanCallOp op,
                                               const QByteArray& body) {
    // A station that is not captain answers 404 to every LAN call.
    if (!servesLan()) {
        return LanNetworkAnswer{404};
    }
    const QString secret = _secretOf(headers.device);
    const QString device = headers.device ? QString::fromUtf8(*headers.device) : QString();
    const std::optional<qint64> time = headers.time ? decimalInteger(*headers.time) : std::nullopt;
    const QString opText = wireText(op);
    if (secret.isEmpty()) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": no secret for the device \"") +
                   device + QStringLiteral("\""));
        return LanNetworkAnswer{401};
    }
    // A nonce shorter than 16 or longer than kMaxNonceLength is refused along with any missing
    // header.
    if (!time || !headers.nonce || headers.nonce->size() < 16 || headers.nonce->size() > kMaxNonceLength ||
        !headers.signature) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": missing or malformed headers from ") +
                   device);
        return LanNetworkAnswer{401};
    }
    const QByteArray& nonce = *headers.nonce;
    // The signature is checked before the time, so only a holder of the device's secret gets the
    // captain's time back.
    if (!lansigning::sameSignature(
            *headers.signature,
            lansigning::requestSignature(secret, wireBytes(op), *headers.time, nonce, body))) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": wrong signature from ") + device);
        return LanNetworkAnswer{401};
    }
    const qint64 now = _nowMs();
    // More than kSkewSeconds either way is refused with the captain's own time, from which the
    // crew learns its offset.
    if (qAbs(*time - now) > qint64(kSkewSeconds) * 1000) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": the time of ") + device +
                   QStringLiteral(" is ") + QString::number(std::llround(double(*time - now) / 1000.0)) +
                   QStringLiteral(" s off, sent the captain time"));
        return _refuseForTime(secret, nonce, now);
    }
    if (*time < _startedAtMs) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": ") + device +
                   QStringLiteral(" signed before this captain started, sent the captain time"));
        return _refuseForTime(secret, nonce, now);
    }
    // Drops nonces whose keep-until time has passed before the duplicate and size checks.
    for (auto it = _nonces.begin(); it != _nonces.end();) {
        if (it.value() < now) {
            it = _nonces.erase(it);
        } else {
            ++it;
        }
    }
    if (_nonces.contains(nonce)) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": replayed request from ") + device);
        return LanNetworkAnswer{401};
    }
    // When the map is full, new requests get 503 rather than pushing out nonces that are still
    // within their time.
    if (_nonces.size() >= _options.maxNonces) {
        logWarning(QStringLiteral("LAN ") + opText + QStringLiteral(": ") +
                   QString::number(_options.maxNonces) +
                   QStringLiteral(" recent requests are remembered, refused one from ") + device);
        return LanNetworkAnswer{503};
    }
    // The nonce is kept for kNonceSeconds from now, and is spent even when the body below fails to
    // parse.
    _nonces.insert(nonce, now + qint64(kNonceSeconds) * 1000);
    Json decoded = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!decoded.is_object()) {
        return LanNetworkAnswer{400};
    }
    // The signed header's device replaces any device_id in the body, so a body cannot speak for
    // another station.
    decoded["device_id"] = device.toStdString();
    const QByteArray text = QByteArray::fromStdString(handle(op, decoded, true).dump());
    // The answer is signed over the exact text sent back, under the request's nonce.
    return LanNetworkAnswer{200, text, lansigning::responseSignature(secret, nonce, text), std::nullopt};
}

Json LanSyncService::handle(LanCallOp op, const Json& body, bool fromNetwork) {
    // From the network device_id comes from the header, which must have had a secret, so an empty
    // one arrives only through call.
    const QString device = jf::text(body, "device_id");
    const std::optional<QString> label = jf::optionalText(body, "device_label");
    if (device.isEmpty()) {
        return error("missing_device_id");
    }
    switch (op) {
    case LanCallOp::health: {
        Json health = Json::object();
        health["captain_device_id"] = _config ? _config->deviceId().toStdString() : std::string();
        if (_config && _config->deviceLabel()) {
            health["captain_label"] = _config->deviceLabel()->toStdString();
        }
        health["version"] = _floor.version();
        health["relay_waiting"] = _outbox.waiting();
        return health;
    }
    case LanCallOp::publish: {
        QList<LanFloorEntry> entries;
        const auto list = body.find("entries");
        // Entries that do not read are skipped; a missing or non-array list publishes an empty
        // one.
        if (list != body.end() && list->is_array()) {
            for (const Json& item : *list) {
                if (std::optional<LanFloorEntry> entry = LanFloorEntry::fromJson(item)) {
                    entries.append(std::move(*entry));
                }
            }
        }
        _floor.publish(device, entries, label);
        return answer("version", _floor.version());
    }
    case LanCallOp::claim: {
        const std::optional<qint64> table = integerMember(body, "table_id");
        if (!table) {
            return error("missing_table_id");
        }
        const auto force = body.find("force");
        // force is true only for a JSON true; a string "true" or a number counts as false.
        const LanClaimResult result = _floor.claim(
            device, force != body.end() && force->is_boolean() && force->get<bool>(), label, *table);
        Json claim = answer("granted", result.granted);
        // The holder is named only on a refusal that has one.
        if (!result.granted && !result.holderDeviceId.isEmpty()) {
            claim["holder_device_id"] = result.holderDeviceId.toStdString();
            if (result.holderLabel) {
                claim["holder_label"] = result.holderLabel->toStdString();
            }
        }
        return claim;
    }
    case LanCallOp::release:
        // An unreadable table id is ignored, and the answer still says released.
        if (const std::optional<qint64> table = integerMember(body, "table_id")) {
            _floor.release(device, *table);
        }
        return answer("released", true);
    case LanCallOp::state:
        return _floor.state();
    case LanCallOp::outboxPut: {
        const std::optional<QString> batchId = nonEmptyText(body, "batch_id");
        const std::optional<QString> path = jf::optionalText(body, "path");
        const auto payload = body.find("body");
        if (!batchId || !path || payload == body.end() || !payload->is_object()) {
            return error("missing_fields");
        }
        // Only the three offline sync endpoints may be relayed, whatever path a station sends.
        if (!lanRelayPathAllowed(*path)) {
            return error("path_not_allowed");
        }
        return answer("accepted", _outbox.put(*batchId, *payload, device, *path));
    }
    case LanCallOp::outboxTake: {
        // Only the captain's own page, calling in place, takes and reports relay batches.
        if (fromNetwork) {
            return error("captain_only");
        }
        int limit = kDefaultTakeLimit;
        if (const std::optional<qint64> asked = integerMember(body, "limit")) {
            // Example: 0 becomes 1 and 500 becomes 100; a negative or absent limit does not read
            // and keeps the default 5.
            limit = int(std::clamp<qint64>(*asked, 1, kMaxTakeLimit));
        }
        return answer("batches", _outbox.take(limit));
    }
    case LanCallOp::outboxReport: {
        if (fromNetwork) {
            return error("captain_only");
        }
        const std::optional<QString> batchId = jf::optionalText(body, "batch_id");
        const auto response = body.find("response");
        // A report without a batch id or an object response changes nothing, yet is still answered
        // as reported.
        if (batchId && response != body.end() && response->is_object()) {
            _outbox.report(*batchId, *response);
        }
        return answer("reported", true);
    }
    case LanCallOp::outboxResults:
        // results returns only batches this device left; ids that are not strings are skipped.
        return answer("results", _outbox.results(texts(body, "batch_ids"), device));
    case LanCallOp::handoverRequest: {
        const std::optional<QString> uuid = nonEmptyText(body, "client_uuid");
        const std::optional<QString> holder = nonEmptyText(body, "holder_device_id");
        if (!uuid || !holder) {
            return error("missing_fields");
        }
        return answer("accepted", _handovers.request(*uuid, *holder, device, label));
    }
    case LanCallOp::handoverOffer: {
        const std::optional<QString> uuid = nonEmptyText(body, "client_uuid");
        if (!uuid) {
            return error("missing_fields");
        }
        const auto record = body.find("record");
        // An object record makes the call an offer; without one it is the holder's refusal, with
        // any reason text.
        if (record != body.end() && record->is_object()) {
            return answer("accepted", _handovers.offer(*uuid, device, *record));
        }
        return answer("accepted", _handovers.refuse(*uuid, device, jf::optionalText(body, "reason")));
    }
    case LanCallOp::handoverList:
        return _handovers.list(device);
    case LanCallOp::handoverAccept: {
        const std::optional<QString> uuid = nonEmptyText(body, "client_uuid");
        if (!uuid) {
            return error("missing_fields");
        }
        return answer("accepted", _handovers.accept(*uuid, device));
    }
    case LanCallOp::handoverStatus:
        return _handovers.status(device, texts(body, "client_uuids"));
    }
    // Reached only for an op value outside the switch's cases.
    return error("unknown_op");
}

} // namespace vostrel
