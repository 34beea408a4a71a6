#include "ui/ui_context.h"

#include "config/config_storage.h"
#include "services/brand/platform_brand_service.h"
#include "services/pairing/pairing_service.h"
#include "services/pos/staff_pin_gate.h"
#include "state/agent_state.h"
#include "ui/brand_theme.h"
#include "ui/main_shell_model.h"
#include "ui/staff_pin_dialog_model.h"

#include <QtCore/QPointer>

namespace vostrel {

namespace {

QCoro::Task<> refreshBrand(PlatformBrandService& service, QPointer<AgentState> state, QString baseUrl,
                           LifeToken::Watch alive) {
    auto refresh = service.refresh(baseUrl);
    const std::optional<PlatformBrand> brand = co_await refresh;
    if (alive && brand.has_value() && state != nullptr) {
        state->setBrand(*brand);
    }
}

} // namespace

QString brandBaseUrl(const AgentState& state) {
    const QString candidates[] = {
        state.config().has_value() ? state.config()->serverUrl().trimmed() : QString(),
        state.posOnlyServerBaseUrl().value_or(QString()).trimmed(),
        state.posBaseUrl().trimmed(),
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty()) {
            return candidate;
        }
    }
    return {};
}

UiContext::UiContext(AgentState& state, std::shared_ptr<ConfigStorage> storage, PairingServiceFactory pairing,
                     PlatformBrandService& brand, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , _state(state)
    , _brand(brand) {
    BrandTheme::instance()->attach(state);
    MainShellModel::instance()->attach(state, std::move(storage), std::move(pairing), std::move(clock));
}

UiContext::~UiContext() {
    StaffPinDialogModel::attachGate(nullptr);
    MainShellModel::instance()->detach();
    BrandTheme::instance()->detach();
}

void UiContext::attachStaffPinGate(std::unique_ptr<StaffPinGate> gate) {
    _pinGate = std::move(gate);
    StaffPinDialogModel::attachGate(_pinGate.get());
}

void UiContext::startBrandRefresh() {
    // The service outlives this context in the root; the state may not, hence the guards.
    refreshBrand(_brand, QPointer<AgentState>(&_state), brandBaseUrl(_state), _life.watch());
}

} // namespace vostrel
