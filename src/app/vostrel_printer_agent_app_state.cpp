#include "app/vostrel_printer_agent_app_state.h"

#include "app/client_options.h"
#include "config/config_storage.h"
#include "runtime/agent_runtime.h"
#include "services/brand/platform_brand_service.h"
#include "services/pairing/pairing_service.h"
#include "services/pos/staff_pin_gate.h"
#include "state/agent_state.h"
#include "ui/shell_model.h"
#include "ui/ui_context.h"

namespace vostrel {

namespace {

QString statusTextFor(const AgentState& state) {
    if (state.isPaired()) {
        const QString venue = state.venueName();
        return venue.isEmpty() ? QStringLiteral("This PC is paired with its venue.")
                               : QStringLiteral("This PC is paired with %1.").arg(venue);
    }
    if (state.isPosOnlyMode()) {
        return QStringLiteral("This PC runs the point of sale without pairing.");
    }
    return QStringLiteral("This PC is not paired with a venue yet.");
}

AgentStateSettings settingsOf(const VostrelPrinterAgentApp& app) {
    AgentStateSettings settings;
    settings.lanIngestEnabled = app.lanIngestEnabled;
    settings.kioskEnabled = app.kioskEnabled;
    settings.cashMachineTestEnabled = app.cashMachineTestEnabled;
    settings.standalonePosUrl = app.standalonePosUrl;
    settings.selfOrderKioskMode = app.selfOrderKioskMode;
    settings.posBaseUrl = app.posBaseUrl;
    settings.brand = app.brand;
    return settings;
}

} // namespace

VostrelPrinterAgentAppState::VostrelPrinterAgentAppState(VostrelPrinterAgentApp app, ShellModel& shell,
                                                         QObject* parent)
    : QObject(parent)
    , _app(std::move(app))
    , _shell(shell) {
}

VostrelPrinterAgentAppState::~VostrelPrinterAgentAppState() {
    // The screens and the runtime listen to the state: they go first.
    _ui.reset();
    if (_runtime) {
        _runtime->dispose();
    }
    _runtime.reset();
    _state.reset();
}

void VostrelPrinterAgentAppState::init() {
    Q_ASSERT_X(!_initialised, "VostrelPrinterAgentAppState::init", "the root is initialised once");
    _initialised = true;
    _state = std::make_unique<AgentState>(_app.configStorage, _app.initialConfig, settingsOf(_app));
    connect(_state.get(), &AgentState::changed, this, &VostrelPrinterAgentAppState::applyStartScreen);
    if (_app.brandService) {
        _ui = std::make_unique<UiContext>(
            *_state, _app.configStorage,
            [] {
                PairingServiceOptions options;
                options.extraCaCertificates = agentClientOptions().extraCaCertificates;
                return std::make_unique<PairingService>(options);
            },
            *_app.brandService);
        if (std::shared_ptr<SecureStore> secure = _app.configStorage->secureStore()) {
            _ui->attachStaffPinGate(std::make_unique<StaffPinGate>(
                std::make_unique<OfflineStaffPinVault>(std::move(secure)), agentClientOptions()));
        }
        _ui->startBrandRefresh();
    }

    AgentRuntime::Parts parts;
    parts.state = _state.get();
    parts.idempotency = _app.idempotencyStore;
    parts.outbox = _app.offlineOutbox;
    parts.apiOptions = agentClientOptions();
    parts.localIngestPort = _app.localIngestPort;
    _runtime = std::make_unique<AgentRuntime>(std::move(parts));
    connect(this, &VostrelPrinterAgentAppState::printerLinksWarmUpDue, this,
            [this] { _runtime->appResumed(); });
    applyStartScreen();
}

void VostrelPrinterAgentAppState::onWindowLifecycle(WindowLifecycle change) {
    if (_lifecycle.onChange(change)) {
        Q_EMIT printerLinksWarmUpDue();
    }
}

void VostrelPrinterAgentAppState::applyStartScreen() {
    _startScreen = _state->startScreen();
    _shell.setStatus(statusTextFor(*_state), startScreenName(_startScreen));
}

} // namespace vostrel
