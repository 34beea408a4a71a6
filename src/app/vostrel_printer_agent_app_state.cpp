#include "app/vostrel_printer_agent_app_state.h"

#include "state/start_screen_facts.h"
#include "ui/shell_model.h"

namespace vostrel {

namespace {

QString statusTextFor(const VostrelPrinterAgentApp& app, const StartScreenFacts& facts) {
    if (facts.paired) {
        const QString venue = app.initialConfig->venueName();
        return venue.isEmpty() ? QStringLiteral("This PC is paired with its venue.")
                               : QStringLiteral("This PC is paired with %1.").arg(venue);
    }
    if (facts.posOnlyMode) {
        return QStringLiteral("This PC runs the point of sale without pairing.");
    }
    return QStringLiteral("This PC is not paired with a venue yet.");
}

} // namespace

VostrelPrinterAgentAppState::VostrelPrinterAgentAppState(VostrelPrinterAgentApp app, ShellModel& shell,
                                                         QObject* parent)
    : QObject(parent)
    , _app(std::move(app))
    , _shell(shell) {
}

VostrelPrinterAgentAppState::~VostrelPrinterAgentAppState() = default;

void VostrelPrinterAgentAppState::init() {
    Q_ASSERT_X(!_initialised, "VostrelPrinterAgentAppState::init", "the root is initialised once");
    _initialised = true;
    applyStartScreen();
}

void VostrelPrinterAgentAppState::onWindowLifecycle(WindowLifecycle change) {
    if (_lifecycle.onChange(change)) {
        Q_EMIT printerLinksWarmUpDue();
    }
}

void VostrelPrinterAgentAppState::applyStartScreen() {
    // The device use is never confirmed right after a start; the kiosk screens confirm it later.
    const StartScreenFacts facts =
        startScreenFactsFor(_app.initialConfig, _app.standalonePosUrl, _app.selfOrderKioskMode, false);
    _startScreen = startScreenFor(facts);
    _shell.setStatus(statusTextFor(_app, facts), startScreenName(_startScreen));
}

} // namespace vostrel
