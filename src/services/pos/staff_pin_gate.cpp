/*
 * Decides whether a staff PIN is accepted. It always asks the backend first, through a fresh
 * unpaired client with its own time limit, and keeps the offline vault in step with the backend's
 * answer: an accepted PIN is remembered and a refused one is forgotten. Only when the server
 * cannot be reached, and the caller allows it, does the vault's offline check answer instead.
 * Vault failures are logged and never turn an online answer into a refusal. The PIN length follows
 * the same pattern: the server's value is stored for later, and the stored value is used when the
 * server is down.
 */
#include "services/pos/staff_pin_gate.h"

#include "config/secure_store.h"
#include "data/api/pos_venue_api.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "shared/logger.h"
#include "shared/transport_errors.h"

namespace vostrel {

namespace {

// Which failures of the online check mean "the server cannot be reached", so the offline check
// may answer instead: no way to the server, or the server itself failing (5xx). Everything else
// (a 4xx, a client error) is an answer the offline check must not overrule.
bool serverUnreachable(const std::exception_ptr& error) {
    // Rethrowing is the only way to learn the type held by an exception_ptr.
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return true;
    } catch (const ConnectionError&) {
        return true;
    } catch (const TlsError&) {
        return true;
    } catch (const NetworkException& e) {
        // For example, a 503 counts as unreachable and a 404 does not; a NetworkException with no
        // status code counts as 0 and so also does not.
        return e.statusCode().value_or(0) >= 500;
    } catch (...) {
        return false;
    }
}

// The check's own unpaired client, with the check's time limit. The venue calls read the client
// only until they first wait, so the thin client may be a temporary.
template <typename Call>
auto withFreshClient(const QString& serverBaseUrl, ApiClientOptions options, Call call) {
    // The options are a copy, so the caller's timeout is never changed.
    options.timeout = StaffPinGate::kBackendTimeout;
    return callThenClose(ApiClient::unpaired(serverBaseUrl, std::move(options)),
                         [call = std::move(call)](ApiClient& client) {
                             PosVenueApi api(client);
                             return call(api);
                         });
}

} // namespace

QString offlinePinLockedMessage(const QDateTime& until, const QDateTime& now) {
    const qint64 seconds = now.secsTo(until);
    // Minutes round up, so 61 seconds left reads "2 min"; a lock that has already run out still
    // reads "1 min" rather than 0.
    const qint64 minutes = seconds <= 0 ? 1 : (seconds + 59) / 60;
    return QStringLiteral("Too many wrong PINs. Try again in %1 min, or connect to the internet.")
        .arg(minutes);
}

StaffPinGate::StaffPinGate(std::unique_ptr<OfflineStaffPinVault> vault, ApiClientOptions options)
    : _vault(std::move(vault))
    , _options(std::move(options)) {
}

QCoro::Task<StaffPinResult> StaffPinGate::check(bool allowOffline, QString pin, QString serverBaseUrl,
                                                QString venueSlug) {
    std::exception_ptr failure;
    try {
        // The lambda holds references to this coroutine's own parameters, which live in its frame
        // until the call below ends.
        auto online = withFreshClient(serverBaseUrl, _options, [&venueSlug, &pin](PosVenueApi& api) {
            return api.checkStaffPinForVenue(venueSlug, pin);
        });
        co_await online;
    } catch (...) {
        failure = std::current_exception();
    }
    // Accepted online: the PIN is remembered for later offline checks, and a store failure is only
    // logged, since the backend has already said yes. The false flag here contrasts with the true
    // returned from the offline path.
    if (!failure) {
        try {
            auto remembering = _vault->remember(serverBaseUrl, venueSlug, pin);
            co_await remembering;
        } catch (const std::exception& e) {
            logWarning(QStringLiteral("Offline staff PIN store write failed"), e);
        }
        co_return StaffPinAccepted{false};
    }
    std::optional<QString> refusal;
    // Only a PinRejectedException carries the backend's refusal text; any other failure leaves
    // refusal empty.
    try {
        std::rethrow_exception(failure);
    } catch (const PinRejectedException& rejected) {
        refusal = rejected.message();
    } catch (...) {
    }
    if (refusal) {
        // The backend refused this PIN: a changed PIN must stop working offline at once.
        try {
            auto forgetting = _vault->forget(serverBaseUrl, venueSlug, pin);
            co_await forgetting;
        } catch (const std::exception& e) {
            logWarning(QStringLiteral("Offline staff PIN store write failed"), e);
        }
        co_return StaffPinRefused{*refusal};
    }
    // A 4xx or a client-side error is reported as it is, and the offline check is never asked.
    if (!serverUnreachable(failure)) {
        co_return StaffPinRefused{friendlyErrorMessage(failure, QStringLiteral("checking the PIN"))};
    }
    logWarning(QStringLiteral("Staff PIN server unreachable"));
    // Without permission to fall back, an unreachable server is a refusal even when a PIN is
    // saved.
    if (!allowOffline) {
        co_return StaffPinRefused{
            QStringLiteral("No connection to the server. Connect to the internet and try again.")};
    }
    auto offline = _checkOffline(pin, serverBaseUrl, venueSlug);
    co_return co_await offline;
}

QCoro::Task<StaffPinResult> StaffPinGate::_checkOffline(QString pin, QString serverBaseUrl,
                                                        QString venueSlug) {
    OfflinePinResult result;
    try {
        auto verifying = _vault->verify(serverBaseUrl, venueSlug, pin);
        result = co_await verifying;
    } catch (const std::exception& e) {
        logError(QStringLiteral("Offline staff PIN check failed"), e);
        co_return StaffPinRefused{
            QStringLiteral("No connection to the server, and this tablet cannot check the PIN offline.")};
    }
    if (std::holds_alternative<OfflinePinAccepted>(result)) {
        co_return StaffPinAccepted{true};
    }
    if (const auto* wrong = std::get_if<OfflinePinWrong>(&result)) {
        co_return StaffPinRefused{
            QStringLiteral("Wrong PIN (offline check). %1 tries left.").arg(wrong->triesLeft)};
    }
    if (const auto* locked = std::get_if<OfflinePinLocked>(&result)) {
        co_return StaffPinRefused{offlinePinLockedMessage(locked->until, _vault->clock().now())};
    }
    // Reached for OfflinePinUnavailable, the only variant left.
    co_return StaffPinRefused{QStringLiteral("No connection to the server. This tablet has no saved staff "
                                             "PIN yet, so connect to the internet once.")};
}

// Any store error reads as false, so the caller never offers an offline check it cannot run.
QCoro::Task<bool> StaffPinGate::canCheckOffline(QString serverBaseUrl, QString venueSlug) {
    try {
        auto asking = _vault->hasUsablePin(serverBaseUrl, venueSlug);
        co_return co_await asking;
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Offline staff PIN store unreadable"), e);
        co_return false;
    }
}

QCoro::Task<std::optional<int>> StaffPinGate::pinLength(QString serverBaseUrl, QString venueSlug) {
    std::optional<int> length;
    bool answered = false;
    try {
        auto asking = withFreshClient(serverBaseUrl, _options, [&venueSlug](PosVenueApi& api) {
            return api.getVenuePinLengthForVenue(venueSlug);
        });
        length = co_await asking;
        answered = true;
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Staff PIN length unavailable from the server"), e);
    }
    // A length from the server is stored for later offline use; the vault skips the write when it
    // is unchanged.
    if (answered && length) {
        try {
            auto saving = _vault->savePinLength(serverBaseUrl, venueSlug, *length);
            co_await saving;
        } catch (const std::exception& e) {
            logWarning(QStringLiteral("Offline staff PIN store write failed"), e);
        }
        co_return length;
    }
    // The server answered but gave no length: none is returned and the stored value is not
    // consulted.
    if (answered) {
        co_return std::nullopt;
    }
    // Reached only when the server call failed; a store error then also gives none.
    try {
        auto stored = _vault->pinLength(serverBaseUrl, venueSlug);
        co_return co_await stored;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace vostrel
