/*
 * Turns the agent state into the main shell's navigation and status. Free functions derive
 * ShellFacts from the state and apply the tab rules to them, and MainShellModel keeps the results;
 * create() hands QML the same object that instance() returns. attach connects to the state, and
 * each state change re-derives the facts, the visible tabs, the selected tab and the offline
 * start, then emits changed and, only when it differs, startScreenChanged. While offline, a
 * five-second timer re-emits changed so the poll line's elapsed time moves. detach runs at the
 * start of every attach and when the state is destroyed, and it returns the model to its not-ready
 * state.
 */
#include "ui/main_shell_model.h"

#include "config/config_storage.h"
#include "services/pairing/pairing_service.h"
#include "shared/clock.h"
#include "ui/describe_liveness.h"
#include "ui/pairing_screen_model.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>

namespace vostrel {

namespace {

// A QPointer turns null once the application object deletes the model, so instance() then builds a
// new one.
QPointer<MainShellModel> s_instance;

// How often the poll status line is refreshed while no state change arrives.
constexpr std::chrono::seconds kStatusTick{5};

// Kept in navigation bar order; visibleShellTabs and visitedTabs walk this list, so their output
// keeps that order whatever order tabs were visited in.
const QList<ShellTab> kAllTabs = {ShellTab::home,    ShellTab::printers, ShellTab::device,
                                  ShellTab::monitor, ShellTab::sales,    ShellTab::settings};

} // namespace

ShellFacts shellFactsOf(const AgentState& state) {
    ShellFacts facts;
    // The config is optional, so it counts as usable only when it is present and reports itself
    // usable.
    facts.usableConfig = state.config().has_value() && state.config()->isUsable();
    facts.canOpenSalesReport = state.canOpenSalesReport();
    facts.kioskChromeHidden = state.kioskChromeHidden();
    facts.hasBindings = state.config().has_value() && !state.config()->bindings().isEmpty();
    const AgentLifecycle lifecycle = state.lifecycle();
    // Every other lifecycle, networkError and revoked among them, counts as not connected.
    facts.connected = lifecycle == AgentLifecycle::idle || lifecycle == AgentLifecycle::polling ||
                      lifecycle == AgentLifecycle::printing;
    return facts;
}

QList<ShellTab> visibleShellTabs(const ShellFacts& facts) {
    QList<ShellTab> tabs;
    // Only monitor and sales can be hidden. For example, with all facts false the result is home,
    // printers, device, settings.
    for (const ShellTab tab : kAllTabs) {
        if (tab == ShellTab::monitor && !facts.usableConfig) {
            continue;
        }
        if (tab == ShellTab::sales && !facts.canOpenSalesReport) {
            continue;
        }
        tabs.append(tab);
    }
    return tabs;
}

ShellTab initialShellTab(const ShellFacts& facts) {
    // Kiosk mode wins even over a usable config that has no printers.
    if (facts.kioskChromeHidden) {
        return ShellTab::home;
    }
    // A usable config with no bindings gives printers; without a usable config, or with bindings,
    // the shell opens on home.
    return facts.usableConfig && !facts.hasBindings ? ShellTab::printers : ShellTab::home;
}

bool printerTabNeedsAttention(const ShellFacts& facts) {
    // Connected with no bindings gives true, and so does a network error with bindings; only both
    // together clear the dot.
    return !(facts.connected && facts.hasBindings);
}

QString shellTabKey(ShellTab tab) {
    switch (tab) {
    case ShellTab::home:
        return QStringLiteral("home");
    case ShellTab::printers:
        return QStringLiteral("printers");
    case ShellTab::device:
        return QStringLiteral("device");
    case ShellTab::monitor:
        return QStringLiteral("monitor");
    case ShellTab::sales:
        return QStringLiteral("sales");
    case ShellTab::settings:
        // Settings falls through to the return below, which also answers any value outside the
        // listed cases.
        break;
    }
    return QStringLiteral("settings");
}

// A linear search over the six keys; an unknown key gives nullopt, which selectTab ignores.
std::optional<ShellTab> shellTabFromKey(const QString& key) {
    for (const ShellTab tab : kAllTabs) {
        if (shellTabKey(tab) == key) {
            return tab;
        }
    }
    return std::nullopt;
}

QString shellTabLabel(ShellTab tab) {
    switch (tab) {
    case ShellTab::home:
        return QStringLiteral("Home");
    case ShellTab::printers:
        return QStringLiteral("Printer");
    case ShellTab::device:
        return QStringLiteral("Device");
    case ShellTab::monitor:
        return QStringLiteral("Monitor");
    case ShellTab::sales:
        return QStringLiteral("Sales");
    case ShellTab::settings:
        break;
    }
    return QStringLiteral("Settings");
}

MainShellModel::MainShellModel(QObject* parent)
    : QObject(parent) {
    _tick.setInterval(kStatusTick);
    // The poll line counts minutes offline, which pass without any change of state.
    connect(&_tick, &QTimer::timeout, this, [this] {
        // Emits only while offline, so a connected shell is not redrawn every tick.
        if (offline()) {
            Q_EMIT changed();
        }
    });
}

MainShellModel::~MainShellModel() = default;

MainShellModel* MainShellModel::instance() {
    if (s_instance == nullptr) {
        // Parented to the application object, so it is destroyed with the application.
        s_instance = new MainShellModel(QCoreApplication::instance());
    }
    return s_instance.data();
}

MainShellModel* MainShellModel::create(QQmlEngine*, QJSEngine*) {
    MainShellModel* model = instance();
    // CppOwnership keeps the QML engine from deleting an object that C++ callers of instance()
    // still use.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void MainShellModel::attach(AgentState& state, std::shared_ptr<ConfigStorage> storage,
                            PairingServiceFactory pairing, std::shared_ptr<Clock> clock) {
    // Drops the previous state's connections and resets the view before the new state is taken up.
    detach();
    _state = &state;
    _storage = std::move(storage);
    _pairing = std::move(pairing);
    // A null clock falls back to the system clock; trackOffline and pollStatusText both read the
    // time from it.
    _clock = clock ? std::move(clock) : SystemClock::shared();
    _stateChanged = connect(&state, &AgentState::changed, this, &MainShellModel::rebuild);
    // A new poll time changes no facts, so only changed is re-emitted and the tab rules are not
    // re-run.
    _pollChanged = connect(&state, &AgentState::lastPollAtChanged, this, &MainShellModel::changed);
    // UniqueConnection stops repeated attaches to the same state from stacking detach calls.
    connect(&state, &QObject::destroyed, this, &MainShellModel::detach, Qt::UniqueConnection);
    _facts = shellFactsOf(state);
    _visible = visibleShellTabs(_facts);
    // Cleared before trackOffline, so a state found offline at attach counts from now, not from an
    // earlier state's failure.
    _offlineSince.reset();
    trackOffline();
    _tick.start();
    // enterShell picks the initial tab; updateStartScreen then emits startScreenChanged, which
    // also flips ready to true.
    enterShell();
    updateStartScreen();
}

void MainShellModel::detach() {
    if (_state != nullptr) {
        // The destroyed connection has no stored handle, so it is removed by signal and slot.
        disconnect(_state, &QObject::destroyed, this, &MainShellModel::detach);
    }
    disconnect(_stateChanged);
    disconnect(_pollChanged);
    _tick.stop();
    _state = nullptr;
    _storage.reset();
    _pairing = nullptr;
    _facts = {};
    _visible.clear();
    _visited.clear();
    _selected = ShellTab::home;
    _offlineSince.reset();
    // QML sees the empty tabs; updateStartScreen then empties the start screen, and ready turns
    // false.
    Q_EMIT changed();
    updateStartScreen();
}

QString MainShellModel::startScreen() const {
    return _startScreen;
}

void MainShellModel::updateStartScreen() {
    // Emitting only on a real difference keeps a repeated rebuild from rebuilding the home screen.
    const QString screen =
        _state != nullptr ? QString::fromLatin1(startScreenName(_state->startScreen())) : QString();
    if (screen != _startScreen) {
        _startScreen = screen;
        Q_EMIT startScreenChanged();
    }
}

QVariantList MainShellModel::tabs() const {
    QVariantList list;
    // Each visible tab becomes a map such as {"key": "printers", "label": "Printer"}.
    for (const ShellTab tab : _visible) {
        list.append(QVariantMap{{QStringLiteral("key"), shellTabKey(tab)},
                                {QStringLiteral("label"), shellTabLabel(tab)}});
    }
    return list;
}

QStringList MainShellModel::visitedTabs() const {
    QStringList keys;
    for (const ShellTab tab : kAllTabs) {
        if (_visited.contains(tab)) {
            keys.append(shellTabKey(tab));
        }
    }
    return keys;
}

bool MainShellModel::posOnlyMode() const {
    return _state != nullptr && _state->isPosOnlyMode();
}

QString MainShellModel::venueName() const {
    return _state != nullptr ? _state->venueName() : QString();
}

QString MainShellModel::deviceName() const {
    return _state != nullptr ? _state->deviceName() : QString();
}

QString MainShellModel::statusText() const {
    if (_state == nullptr) {
        return {};
    }
    switch (_state->lifecycle()) {
    case AgentLifecycle::unpaired:
        // An unpaired agent reads differently when it runs in POS-only mode.
        return _state->isPosOnlyMode() ? QStringLiteral("POS only") : QStringLiteral("Not paired");
    case AgentLifecycle::needsPrinterSetup:
        return QStringLiteral("Add a printer to start printing");
    case AgentLifecycle::idle:
    case AgentLifecycle::polling:
        return QStringLiteral("Connected");
    case AgentLifecycle::printing:
        return QStringLiteral("Printing");
    case AgentLifecycle::networkError:
        return QStringLiteral("Offline");
    case AgentLifecycle::revoked:
        break;
    }
    // Revoked falls through to here, as does any value not listed above.
    return QStringLiteral("Pairing revoked — pair this device again");
}

QString MainShellModel::pollStatusText() const {
    // Without a usable config there is no polling to describe, so the line stays empty.
    if (_state == nullptr || !_facts.usableConfig) {
        return {};
    }
    return describeLiveness(PollLiveness{_state->lastPollAt(), _offlineSince}, _clock->now());
}

void MainShellModel::enterShell() {
    _selected = _state != nullptr ? initialShellTab(_facts) : ShellTab::home;
    // Visiting starts over with just the initial tab.
    _visited = {_selected};
    Q_EMIT changed();
}

void MainShellModel::shellShown() {
    if (_state != nullptr && !_state->deviceUseChosen()) {
        // Asking once per run: a venue's self-order kiosk offer is put to staff by the kiosk
        // screens, which read the same mark.
        _state->markDeviceUseChosen();
    }
}

void MainShellModel::selectTab(const QString& key) {
    const std::optional<ShellTab> tab = shellTabFromKey(key);
    // Unknown keys, hidden tabs and the tab already selected change nothing and emit nothing.
    if (!tab.has_value() || !_visible.contains(*tab) || *tab == _selected) {
        return;
    }
    _selected = *tab;
    // Each tab is kept once, in the order it was first visited.
    if (!_visited.contains(*tab)) {
        _visited.append(*tab);
    }
    Q_EMIT changed();
}

void MainShellModel::handleBackRequest() {
    // Outside kiosk mode a back request does nothing.
    if (_state != nullptr && _state->kioskChromeHidden()) {
        _state->showKioskChrome();
    }
}

void MainShellModel::requestPairing(const QString& origin) {
    if (_state != nullptr) {
        Q_EMIT pairingRequested(origin);
    }
}

void MainShellModel::pairingClosed(const QString& origin, const QString& result) {
    // Only the printer tab's prompt, when it closes with "open_pos", switches to home; a posEntry
    // origin or an empty result leaves the tab as it is.
    if (origin == QLatin1String("shell") && result == QLatin1String("open_pos")) {
        selectTab(shellTabKey(ShellTab::home));
    }
}

PairingScreenModel* MainShellModel::newPairingScreen(QObject* owner) {
    // Without a state or a factory there is no screen. Each call draws a fresh pairing service
    // from the factory, and owner as parent ends the model's life with the screen.
    if (_state == nullptr || !_pairing) {
        return nullptr;
    }
    return new PairingScreenModel(*_state, _storage, _pairing(), owner);
}

void MainShellModel::rebuild() {
    if (_state == nullptr) {
        return;
    }
    _facts = shellFactsOf(*_state);
    _visible = visibleShellTabs(_facts);
    // A selected tab that the new facts hide, such as sales after report access is lost, falls
    // back to home.
    if (!_visible.contains(_selected)) {
        _selected = ShellTab::home;
    }
    // After that fallback, home is recorded as visited.
    if (!_visited.contains(_selected)) {
        _visited.append(_selected);
    }
    // Runs before changed, so offline and pollStatusText already read the new start time.
    trackOffline();
    Q_EMIT changed();
    updateStartScreen();
}

void MainShellModel::trackOffline() {
    // The state keeps no offline time of its own: the run of failures starts when the lifecycle
    // first turns to a network error and ends with the next answered poll.
    if (_state->lifecycle() != AgentLifecycle::networkError) {
        _offlineSince.reset();
    } else if (!_offlineSince.has_value()) {
        // Later network errors keep the first time: a failure at t, then more at t plus five
        // minutes, still leaves t until the lifecycle turns to something else.
        _offlineSince = _clock->now();
    }
}

} // namespace vostrel
