#include "services/pairing/pairing_service.h"

#include "data/api/pairing_api.h"
#include "shared/agent_exceptions.h"
#include "shared/app_identity.h"
#include "shared/clock.h"

#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>

#include <coroutine>

namespace vostrel {

namespace {

// A wait that either its timer or an abandonment ends, whichever comes first.
struct Wakeup {
    std::coroutine_handle<> waiting;
    bool fired = false;

    void fire() {
        if (fired) {
            return;
        }
        fired = true;
        if (waiting) {
            std::exchange(waiting, {}).resume();
        }
    }
};

// Holds a plain pointer: the waiting coroutine keeps the Wakeup alive.
struct WakeupAwaiter {
    Wakeup* wakeup;

    bool await_ready() const noexcept { return wakeup->fired; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { wakeup->waiting = handle; }
    void await_resume() const noexcept {}
};

// An operation's client goes on a later turn of the loop: its last answer resumes the operation
// from inside the reply's own signal, where deleting the client would pull the reply from under it.
struct CloseLater {
    void operator()(ApiClient* client) const {
        client->close();
        client->deleteLater();
    }
};
using OperationClient = std::unique_ptr<ApiClient, CloseLater>;

OperationClient operationClient(QString baseUrl, const PairingServiceOptions& options);

AgentConfig pairedConfig(const QString& agentId, const QString& agentSecret, const QString& baseUrl,
                         const QString& pairingKey, const QString& deviceName,
                         const PairStatusResponseDto& reply) {
    AgentConfig::Fields fields;
    fields.agentId = agentId;
    fields.agentSecret = agentSecret;
    fields.serverUrl = baseUrl;
    fields.pairingKey = pairingKey;
    fields.venueId = reply.venueId.value_or(QString());
    fields.venueName = reply.venueName.value_or(QString());
    fields.venueSlug = reply.venueSlug.value_or(QString());
    fields.deviceName = deviceName.trimmed();
    return AgentConfig(std::move(fields));
}

// The handshake is what hands the credentials out: its calls go without any.
OperationClient operationClient(QString baseUrl, const PairingServiceOptions& options) {
    ApiClientOptions clientOptions;
    clientOptions.timeout = options.requestTimeout;
    clientOptions.extraCaCertificates = options.extraCaCertificates;
    return OperationClient(ApiClient::unpaired(std::move(baseUrl), std::move(clientOptions)).release());
}

std::optional<QString> nonEmpty(const QVariant& value) {
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

struct PairingService::PollState {
    bool abandoned = false;
    QPointer<ApiClient> client;
    std::shared_ptr<Wakeup> wakeup;
};

PairingService::PairingService(PairingServiceOptions options)
    : _options(std::move(options))
    , _clock(_options.clock ? _options.clock : SystemClock::shared()) {
    if (!_options.deviceInfo) {
        _options.deviceInfo = collectDeviceInfo;
    }
}

PairingService::~PairingService() {
    cancel();
}

QCoro::Task<DiscoverResponseDto> PairingService::discoverVenue(QString pairingKey, QString baseUrl) {
    const OperationClient client = operationClient(std::move(baseUrl), _options);
    auto call = PairingApi(*client).discover(std::move(pairingKey));
    co_return co_await call;
}

QCoro::Task<PairingInProgress> PairingService::beginPairing(QString codeA, QString deviceName,
                                                            QString pairingKey, QString baseUrl) {
    PairInitRequestDto request;
    request.pairingKey = std::move(pairingKey);
    request.codeA = std::move(codeA);
    request.deviceName = std::move(deviceName);
    request.deviceInfo = _options.deviceInfo();
    const OperationClient client = operationClient(std::move(baseUrl), _options);
    auto call = PairingApi(*client).init(std::move(request));
    const PairInitResponseDto answer = co_await call;
    co_return PairingInProgress{answer.agentId, answer.codeB};
}

QCoro::Task<std::optional<AgentConfig>>
PairingService::pollUntilConfirmed(QString agentId, QString deviceName, QString pairingKey, QString baseUrl) {
    const LifeToken::Watch alive = _life.watch();
    // Its own: the timer of a wait the service's destruction ended still needs the clock.
    const std::shared_ptr<Clock> clock = _clock;
    auto state = std::make_shared<PollState>();
    _polls.removeIf([](const std::weak_ptr<PollState>& poll) { return poll.expired(); });
    _polls.append(state);
    const OperationClient client = operationClient(baseUrl, _options);
    state->client = client.get();

    const QDateTime deadline = clock->now().addMSecs(_options.confirmationWindow.count());
    PairStatusResponseDto reply;
    for (;;) {
        // Destroying the service abandons its polls too.
        if (!alive || state->abandoned) {
            co_return std::nullopt;
        }
        if (clock->now() >= deadline) {
            throw PairingException(
                QStringLiteral("Pairing timed out — your admin did not confirm Code B in time. "
                               "Start pairing again from the beginning."));
        }
        std::exception_ptr failure;
        try {
            auto call = PairingApi(*client).status(agentId);
            reply = co_await call;
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure of a call that was dropped on purpose is no failure.
        if (!alive || state->abandoned) {
            co_return std::nullopt;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        const bool hasSecret = reply.agentSecret.has_value() && !reply.agentSecret->isEmpty();
        if (reply.status == PairStatus::confirmed && hasSecret) {
            break;
        }
        if (reply.status == PairStatus::expired) {
            throw PairingException(
                QStringLiteral("Code A has expired. Ask your admin to generate a new code in "
                               "Filament, then start pairing again from the beginning."));
        }
        if (reply.status == PairStatus::rejected) {
            throw PairingException(
                QStringLiteral("Your admin refused the pairing. Check with them whether the "
                               "Code B shown in this app matches the one shown in Filament."));
        }
        if (reply.status == PairStatus::confirmed) {
            throw PairingException(QStringLiteral("The server said the pairing was confirmed but sent no "
                                                  "credentials. Start pairing again from the beginning."));
        }
        auto wakeup = std::make_shared<Wakeup>();
        state->wakeup = wakeup;
        const std::unique_ptr<ClockTimer> timer =
            clock->startTimer(_options.pollInterval, [wakeup] { wakeup->fire(); });
        const WakeupAwaiter wait{wakeup.get()};
        co_await wait;
        state->wakeup.reset();
    }
    co_return pairedConfig(agentId, *reply.agentSecret, baseUrl, pairingKey, deviceName, reply);
}

void PairingService::cancel() {
    for (const std::weak_ptr<PollState>& poll : std::as_const(_polls)) {
        const std::shared_ptr<PollState> state = poll.lock();
        if (!state) {
            continue;
        }
        state->abandoned = true;
        // On a later turn of the loop, so no caller's code runs inside this call.
        if (state->client) {
            QTimer::singleShot(0, state->client.data(), [client = state->client] {
                if (client) {
                    client->close();
                }
            });
        }
        if (const std::shared_ptr<Wakeup> wakeup = state->wakeup) {
            QTimer::singleShot(0, [wakeup] { wakeup->fire(); });
        }
    }
    _polls.clear();
}

DeviceInfoDto collectDeviceInfo() {
    DeviceInfoDto info;
    info.appVersion = QString::fromLatin1(kVersionName);
    info.appBuild = QString::number(kBuildNumber);
    if (QSysInfo::productType() != u"windows") {
        return info;
    }
    info.osName = QStringLiteral("Windows");
    // Read from the registry: the display version ("23H2") and product name are not in QSysInfo.
    const QSettings current(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
        QSettings::NativeFormat);
    info.osVersion = nonEmpty(current.value(QStringLiteral("DisplayVersion")));
    info.model = nonEmpty(current.value(QStringLiteral("ProductName")));
    // Windows 11 still names itself Windows 10 there; its builds start at 22000.
    bool buildOk = false;
    const int build = current.value(QStringLiteral("CurrentBuildNumber")).toString().toInt(&buildOk);
    if (info.model && buildOk && build >= 22000) {
        info.model->replace(QStringLiteral("10"), QStringLiteral("11"));
    }
    return info;
}

std::optional<QString> pairingKeyError(const QString& pairingKey) {
    const QString key = pairingKey.trimmed().toLower();
    if (key.isEmpty()) {
        return QStringLiteral("Pairing key is required");
    }
    if (!key.startsWith(QStringLiteral("vr-")) && !key.startsWith(QStringLiteral("pk_"))) {
        return QStringLiteral("Key must start with \"vr-\"");
    }
    return std::nullopt;
}

std::optional<QString> deviceNameError(const QString& deviceName) {
    if (deviceName.trimmed().isEmpty()) {
        return QStringLiteral("Device name is required");
    }
    return std::nullopt;
}

std::optional<QString> pairingCodeError(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("Pairing code is required");
    }
    if (trimmed.size() != 6) {
        return QStringLiteral("Code must be 6 digits");
    }
    return std::nullopt;
}

} // namespace vostrel
