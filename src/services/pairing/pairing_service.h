#pragma once

#include "config/agent_config.h"
#include "data/api/dtos/pairing_dtos.h"
#include "shared/life_token.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class Clock;

// The first half of a pairing: the backend's id for this agent and the Code B the operator reads
// to the venue's admin.
struct PairingInProgress {
    QString agentId;
    QString codeB;

    bool operator==(const PairingInProgress&) const = default;
};

struct PairingServiceOptions {
    // Every call's limit.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
    // Between two status checks while the admin has not confirmed yet.
    std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
    // How long the admin has to confirm Code B, from the start of the poll.
    std::chrono::milliseconds confirmationWindow = std::chrono::seconds(300);
    // Authorities trusted on top of the system's (developmentCaCertificates()).
    QList<QSslCertificate> extraCaCertificates;
    // SystemClock::shared() when empty.
    std::shared_ptr<Clock> clock;
    // collectDeviceInfo when empty.
    std::function<DeviceInfoDto()> deviceInfo;
};

// Pairs this PC with a venue: looks the venue up by its key, starts the handshake with Code A, and
// waits for the admin to confirm Code B. Every call uses a fresh HTTP client that is closed when
// the operation ends. Failures the backend reports are PairingExceptions whose message is shown to
// staff unchanged; transport failures pass through for friendlyErrorMessage.
//
// Nothing is saved here: the confirmed configuration is handed back for the caller to store
// (AgentState::saveConfig on screen, ConfigStorage::save from the command line).
//
// The service may be destroyed while a call is in flight: that call then ends (a poll with none).
class PairingService {
public:
    explicit PairingService(PairingServiceOptions options = {});
    ~PairingService();

    PairingService(const PairingService&) = delete;
    PairingService& operator=(const PairingService&) = delete;

    // baseUrl is the server URL as validateServerUrl normalised it.
    QCoro::Task<DiscoverResponseDto> discoverVenue(QString pairingKey, QString baseUrl);

    QCoro::Task<PairingInProgress> beginPairing(QString codeA, QString deviceName, QString pairingKey,
                                                QString baseUrl);

    // Checks the pairing's status every poll interval until the admin confirms it (the new
    // configuration, not yet saved), refuses it, it expires, a check fails, or the confirmation
    // window passes (each a thrown error). None when the pairing was abandoned through cancel():
    // an abandoned pairing must never overwrite what is stored.
    QCoro::Task<std::optional<AgentConfig>> pollUntilConfirmed(QString agentId, QString deviceName,
                                                               QString pairingKey, QString baseUrl);

    // Abandons every poll running now ("Cancel and start over"): each stops at once, its status
    // call in flight is dropped, and it ends with none. Later polls are not affected.
    void cancel();

private:
    struct PollState;

    PairingServiceOptions _options;
    std::shared_ptr<Clock> _clock;
    // The polls running now, for cancel() to reach; each poll owns its state.
    QList<std::weak_ptr<PollState>> _polls;
    LifeToken _life;
};

// This PC as the backend should know it: the application's version and build, and the Windows
// name, display version and product name when they can be read (left out otherwise).
DeviceInfoDto collectDeviceInfo();

// The pairing form's rules, shared by the pairing screen and the command line: the error to show,
// or none when the value is acceptable.
// The key, trimmed and lower-cased, must start with "vr-" or "pk_".
std::optional<QString> pairingKeyError(const QString& pairingKey);
std::optional<QString> deviceNameError(const QString& deviceName);
// Six characters after trimming; what they are is the backend's to judge.
std::optional<QString> pairingCodeError(const QString& code);

} // namespace vostrel
