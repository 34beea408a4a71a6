#pragma once

#include "config/lan_sync_config.h"
#include "services/lan/lan_call_op.h"
#include "services/lan/lan_floor_coordinator.h"
#include "services/lan/lan_handover_board.h"
#include "services/lan/lan_relay_outbox.h"
#include "shared/life_token.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vostrel {

class Clock;

// What the captain answers a crew request with. A refusal has no body; a clock-skew refusal
// carries the captain's time and, since the request's signature was checked first, a signature
// that binds that time to the request's nonce.
struct LanNetworkAnswer {
    int status = 404;
    std::optional<QByteArray> body;
    std::optional<QByteArray> signature;
    std::optional<qint64> captainTime;
};

// The headers of a crew request as received; none for a missing header.
struct LanRequestHeaders {
    std::optional<QByteArray> device;
    std::optional<QByteArray> nonce;
    std::optional<QByteArray> signature;
    std::optional<QByteArray> time;
};

struct LanSyncServiceOptions {
    std::shared_ptr<Clock> clock;
    // The captain's local server; tests of the client against a server on a free port change it.
    quint16 captainPort = 9189;
    std::chrono::milliseconds requestTimeout{3000};
    // Requests remembered within the replay window; beyond them the captain answers 503.
    int maxNonces = 50000;
};

// The venue's stations working together over the LAN, both sides: as crew it signs and sends the
// page's calls to the captain and trusts only answers signed with its secret; as captain it checks
// the crews' calls and answers them from its boards, and answers its own page without the network.
class LanSyncService : public QObject {
    Q_OBJECT

public:
    using Options = LanSyncServiceOptions;

    static constexpr int kSkewSeconds = 300;
    static constexpr int kNonceSeconds = 600;
    static constexpr int kMaxNonceLength = 128;
    // A clock further off than this is a broken clock or a forged answer, never one to sign with.
    static constexpr qint64 kMaxOffsetMs = 24LL * 60 * 60 * 1000;

    explicit LanSyncService(Options options, QObject* parent = nullptr);
    ~LanSyncService() override;

    // Keeps only an active configuration; true when servesLan changed (the local server must then
    // listen on other interfaces).
    bool configure(std::optional<LanSyncConfig> config);
    const std::optional<LanSyncConfig>& config() const { return _config; }
    bool servesLan() const;
    bool isCaptain() const { return servesLan(); }
    std::chrono::milliseconds clockOffset() const { return _clockOffset; }
    qint64 floorVersion() const { return _floor.version(); }
    int relayWaiting() { return _outbox.waiting(); }

    // The page's call; every failure is a status object, never an exception.
    QCoro::Task<nlohmann::ordered_json> call(LanCallOp op, nlohmann::ordered_json body);
    // A crew's request as received by the local server, checked and answered in this order: the
    // secret, the headers, the signature over the exact body, the time, the nonce (spent from then
    // on), and only then the body.
    LanNetworkAnswer handleNetwork(const LanRequestHeaders& headers, LanCallOp op, const QByteArray& body);
    // The dispatcher over the boards, for the captain's own page and checked crew requests.
    nlohmann::ordered_json handle(LanCallOp op, const nlohmann::ordered_json& body, bool fromNetwork);

    // http://host:port/lan/op built from its parts; none when the address is not one host name or
    // IP address alone.
    static std::optional<QUrl> captainUrl(const QString& captainAddress, quint16 port, LanCallOp op);

private:
    struct Sent {
        int status = 0;
        QByteArray body;
        QByteArray nonce;
        std::optional<QByteArray> signature;
        std::optional<QByteArray> now;
        bool networkError = false;
    };

    QCoro::Task<Sent> _send(QUrl url, LanCallOp op, QByteArray body, QString device, QString secret);
    QString _secretOf(const std::optional<QByteArray>& device) const;
    LanNetworkAnswer _refuseForTime(const QString& secret, const QByteArray& nonce, qint64 now) const;
    qint64 _nowMs() const;

    Options _options;
    std::optional<LanSyncConfig> _config;
    std::chrono::milliseconds _clockOffset{0};
    QHash<QByteArray, qint64> _nonces;
    // Requests signed before this captain started are refused: their nonces were kept only by the
    // process that ended, so they could otherwise be replayed.
    qint64 _startedAtMs = 0;
    LanFloorCoordinator _floor;
    LanHandoverBoard _handovers;
    LanRelayOutbox _outbox;
    QNetworkAccessManager* _network;
    LifeToken _life;
};

// The relay paths a crew may leave with the captain: one venue slug segment and one of the offline
// sync endpoints, matched against the whole path.
bool lanRelayPathAllowed(const QString& path);

} // namespace vostrel
