#include "runtime/pos_only_display_feature.h"

#include "runtime/agent_runtime.h"
#include "services/venue/pos_only_display_client.h"
#include "shared/detach.h"
#include "shared/logger.h"
#include "state/agent_state.h"

namespace vostrel {

PosOnlyDisplayFeature::PosOnlyDisplayFeature(AgentRuntime& runtime)
    : _runtime(runtime) {
}

PosOnlyDisplayFeature::~PosOnlyDisplayFeature() = default;

void PosOnlyDisplayFeature::sync() {
    const AgentState& state = _runtime.state();
    if (!state.isPosOnlyMode()) {
        stop();
        return;
    }
    if (_periodic && _url == state.standalonePosUrl()) {
        return;
    }
    _url = state.standalonePosUrl();
    _periodic = std::make_unique<LifeToken>();
    detach(_every(_periodic->watch()));
}

void PosOnlyDisplayFeature::stop() {
    _periodic.reset();
    _url.reset();
}

void PosOnlyDisplayFeature::refreshNow() {
    if (_periodic) {
        detach(_refresh());
    }
}

QCoro::Task<> PosOnlyDisplayFeature::_every(LifeToken::Watch running) {
    const std::shared_ptr<Clock> clock = _runtime.parts().clock;
    const std::chrono::milliseconds period = _runtime.parts().posOnlyDisplayRefreshPeriod;
    while (running) {
        co_await _refresh();
        if (!running) {
            co_return;
        }
        auto pause = clock->sleep(period);
        co_await pause;
    }
}

QCoro::Task<> PosOnlyDisplayFeature::_refresh() {
    const LifeToken::Watch alive = _life.watch();
    const std::optional<QString> standalone = _runtime.state().standalonePosUrl();
    if (!_runtime.state().isPosOnlyMode() || !standalone) {
        co_return;
    }
    if (!_client) {
        _client = std::make_unique<PosOnlyDisplayClient>();
    }
    try {
        auto fetching = _client->fetch(*standalone);
        const std::optional<SecondaryDisplayDto> display = co_await fetching;
        AgentState& state = _runtime.state();
        // The settings may have changed while the answer was on its way.
        if (!alive || !display || !state.isPosOnlyMode() || state.standalonePosUrl() != standalone) {
            co_return;
        }
        SecondaryDisplayView view;
        view.mode = fromWire<SecondaryDisplayMode>(display->mode);
        view.imageUrls = display->imageUrls;
        view.transition = fromWire<SecondarySlideTransition>(display->transition);
        view.intervalSeconds = display->intervalSeconds;
        view.mirrorUrl = display->customerDisplayUrl.isEmpty() ? standalone : display->customerDisplayUrl;
        state.setPosOnlySecondaryView(view);
    } catch (const std::exception& error) {
        if (alive) {
            logWarning(QStringLiteral("POS-only secondary display fetch failed"), error);
        }
    }
}

} // namespace vostrel
