#include "app/cli/unattended_pairing.h"

#include "config/config_storage.h"
#include "config/server_url_policy.h"
#include "config/settings.h"
#include "data/api/pairing_api.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"

#include <QtCore/QTextStream>

namespace vostrel {

namespace {

void say(QTextStream& stream, const QString& line) {
    stream << line << '\n';
    stream.flush();
}

// The first rule the form breaks, as the screen would show it.
std::optional<QString> formError(const UnattendedPairingRequest& request) {
    const ServerUrlValidation url = validateServerUrl(request.serverUrl);
    if (!url.isValid()) {
        return url.error();
    }
    if (auto error = pairingKeyError(request.pairingKey)) {
        return error;
    }
    if (auto error = deviceNameError(request.deviceName)) {
        return error;
    }
    return pairingCodeError(request.code);
}

} // namespace

QCoro::Task<int> runUnattendedPairing(UnattendedPairingRequest request,
                                      std::shared_ptr<ConfigStorage> storage, QTextStream& out,
                                      QTextStream& err, PairingServiceOptions options) {
    if (const std::optional<QString> error = formError(request)) {
        say(err, *error);
        co_return 1;
    }
    const QString baseUrl = *validateServerUrl(request.serverUrl).normalized();
    const QString pairingKey = request.pairingKey.trimmed();
    const QString deviceName = request.deviceName.trimmed();
    PairingService service(std::move(options));

    DiscoverResponseDto venue;
    std::optional<QString> failure;
    try {
        auto discover = service.discoverVenue(pairingKey, baseUrl);
        venue = co_await discover;
        if (!venue.acceptsPairing) {
            throw PairingException(discoverErrorMessage(403, QString()));
        }
    } catch (const std::exception& error) {
        failure = friendlyErrorMessage(error, QStringLiteral("verifikasi pairing key"));
    }
    if (failure) {
        say(err, *failure);
        co_return 1;
    }
    say(out, QStringLiteral("Venue: ") + venue.venueName);

    std::optional<AgentConfig> config;
    try {
        auto begin = service.beginPairing(request.code.trimmed(), deviceName, pairingKey, baseUrl);
        const PairingInProgress pairing = co_await begin;
        say(out, QStringLiteral("Code B: ") + pairing.codeB);
        say(out, QStringLiteral("Agent ID: ") + pairing.agentId);
        say(out, QStringLiteral("Read Code B to your venue admin. Waiting for the admin to confirm…"));
        auto poll = service.pollUntilConfirmed(pairing.agentId, deviceName, pairingKey, baseUrl);
        config = co_await poll;
        if (!config) {
            throw PairingException(
                QStringLiteral("Pairing was abandoned. Start pairing again from the beginning."));
        }
        auto save = storage->save(*config);
        co_await save;
        auto saveBase = storage->save(settings::posBaseUrl, baseUrl);
        co_await saveBase;
    } catch (const std::exception& error) {
        failure = friendlyErrorMessage(error, QStringLiteral("pairing device"));
    }
    if (failure) {
        say(err, *failure);
        co_return 1;
    }
    say(out, QStringLiteral("Paired with ") +
                 (config->venueName().isEmpty() ? venue.venueName : config->venueName()));
    co_return 0;
}

} // namespace vostrel
