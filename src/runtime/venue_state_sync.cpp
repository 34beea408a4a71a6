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
        if (withoutStaleAreas(state.config()->bindings(), answer.staleServiceAreaIds)) {
            auto pruning =
                state.updateConfig([&answer](const AgentConfig& latest) -> std::optional<AgentConfig> {
                    std::optional<QList<PrinterBinding>> kept =
                        withoutStaleAreas(latest.bindings(), answer.staleServiceAreaIds);
                    if (!kept) {
                        return std::nullopt;
                    }
                    AgentConfig::Changes changes;
                    changes.bindings = std::move(*kept);
                    return latest.copyWith(changes);
                });
            co_await pruning;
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
    QStringList changedOnServer;
    try {
        auto merging = state.updateConfig([&](const AgentConfig& latest) {
            ServerSnapshotMerge merge = mergeServerSnapshot(latest, answer);
            changedOnServer = merge.changedOnServer;
            return std::move(merge.config);
        });
        co_await merging;
    } catch (const std::exception& error) {
        logWarning(QStringLiteral("refreshServerSnapshot fetch failed"), error);
    }
    co_return changedOnServer;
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
    const QDateTime now = state.now();
    auto stamping = state.updateConfig([&](const AgentConfig& latest) {
        AgentConfig::Changes changes;
        changes.bindings = bindingsAfterPush(latest, push, answer, now);
        return std::optional<AgentConfig>(latest.copyWith(changes));
    });
    co_await stamping;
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
    const QDateTime now = state.now();
    auto pulling = state.updateConfig([&](const AgentConfig& latest) {
        return std::optional<AgentConfig>(configAfterPull(latest, areas, answer, now));
    });
    co_await pulling;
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
    auto updating = state.updateConfig(
        [&answer](const AgentConfig& latest) { return configWithVenueFeatures(latest, answer); });
    co_await updating;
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
