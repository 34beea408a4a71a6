#include "runtime/venue_state_sync.h"

#include "data/api/api_client.h"
#include "data/api/venue_api.h"
#include "services/venue/venue_sync.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

namespace {

QCoro::Task<> registerAreas(AgentState& state, ApiClient& api, QStringList assignedAreaIds, bool forced) {
    const LifeToken::Watch alive = state.lifeWatch();
    // Each round that prunes drops at least one binding, so this ends.
    while (alive && state.config()) {
        const QStringList ids = areasToRegister(*state.config(), assignedAreaIds);
        if (ids.isEmpty() && !forced) {
            state.setUnregisteredActiveAreas({});
            co_return;
        }
        RegisterAreasRequestDto request = RegisterAreasRequestDto::fromConfig(*state.config(), ids);
        request.appPatch = state.appPatch();
        auto registering = VenueApi(api).registerAreas(std::move(request));
        const RegisterAreasResponseDto answer = co_await registering;
        if (!alive || !state.config()) {
            co_return;
        }
        if (std::optional<QList<PrinterBinding>> kept =
                withoutStaleAreas(state.config()->bindings(), answer.staleServiceAreaIds)) {
            AgentConfig::Changes changes;
            changes.bindings = std::move(*kept);
            co_await state.saveConfig(state.config()->copyWith(changes));
            if (!alive) {
                co_return;
            }
            QSet<QString> unregistered = state.unregisteredActiveAreas();
            for (const QString& id : answer.staleServiceAreaIds) {
                unregistered.remove(id);
            }
            state.setUnregisteredActiveAreas(std::move(unregistered));
            continue;
        }
        const QStringList unconfirmed = unconfirmedActiveAreas(*state.config(), answer);
        state.setUnregisteredActiveAreas(QSet<QString>(unconfirmed.cbegin(), unconfirmed.cend()));
        co_return;
    }
}

} // namespace

QCoro::Task<QStringList> refreshServerSnapshot(AgentState& state, ApiClient& api) {
    if (!state.config()) {
        co_return QStringList();
    }
    const LifeToken::Watch alive = state.lifeWatch();
    VenuePrintersResponseDto answer;
    try {
        auto fetching = VenueApi(api).getVenuePrinters();
        answer = co_await fetching;
        if (!alive) {
            co_return QStringList();
        }
        co_await state.setDevicePrinters(answer.devicePrinters);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
        co_return QStringList();
    }
    if (!alive || !state.config()) {
        co_return QStringList();
    }
    ServerSnapshotMerge merge = mergeServerSnapshot(*state.config(), answer);
    if (merge.config) {
        try {
            co_await state.saveConfig(std::move(*merge.config));
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
        }
    }
    co_return merge.changedOnServer;
}

QCoro::Task<> pushBindingsToServer(AgentState& state, ApiClient& api) {
    if (!state.config()) {
        co_return;
    }
    const LifeToken::Watch alive = state.lifeWatch();
    const BindingsPush push = bindingsToPush(*state.config());
    auto putting = VenueApi(api).putVenuePrinters(push.bindings);
    const QList<VenuePrinterBindingDto> answer = co_await putting;
    if (!alive || !state.config()) {
        co_return;
    }
    co_await state.replaceBindings(bindingsAfterPush(*state.config(), push, answer, state.now()));
}

QCoro::Task<> pullBindingsFromServer(AgentState& state, ApiClient& api, QMap<QString, QString> areas) {
    if (!state.config()) {
        co_return;
    }
    const LifeToken::Watch alive = state.lifeWatch();
    auto fetching = VenueApi(api).getVenuePrinters();
    const VenuePrintersResponseDto answer = co_await fetching;
    if (!alive || !state.config()) {
        co_return;
    }
    co_await state.saveConfig(configAfterPull(*state.config(), areas, answer, state.now()));
}

QCoro::Task<> reconcileServiceAreaRegistration(AgentState& state, ApiClient& api,
                                               QStringList assignedAreaIds) {
    co_await registerAreas(state, api, std::move(assignedAreaIds), false);
}

QCoro::Task<> registerActiveAreas(AgentState& state, ApiClient& api, QStringList assignedAreaIds) {
    co_await registerAreas(state, api, std::move(assignedAreaIds), true);
}

QCoro::Task<> refreshVenueFeatures(AgentState& state, ApiClient& api) {
    const LifeToken::Watch alive = state.lifeWatch();
    auto fetching = VenueApi(api).getServiceAreasResponse();
    const ServiceAreasResponseDto answer = co_await fetching;
    if (!alive || !state.config()) {
        co_return;
    }
    if (std::optional<AgentConfig> config = configWithVenueFeatures(*state.config(), answer)) {
        co_await state.saveConfig(std::move(*config));
    }
}

QCoro::Task<> refreshDevicePrinters(AgentState& state, ApiClient& api) {
    const LifeToken::Watch alive = state.lifeWatch();
    try {
        auto fetching = VenueApi(api).getVenuePrinters();
        const VenuePrintersResponseDto answer = co_await fetching;
        if (!alive) {
            co_return;
        }
        co_await state.setDevicePrinters(answer.devicePrinters);
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("Device printer refresh failed (keeping the cached list)"), error);
    }
}

} // namespace vostrel
