#pragma once

#include "app/vostrel_printer_agent_app.h"
#include "app/window_lifecycle.h"
#include "state/start_screen.h"

#include <QtCore/QObject>

#include <memory>

namespace vostrel {

class AgentRuntime;
class AgentState;
class ShellModel;
class UiContext;

// The application root's living half: built once from the loaded record, it owns the one agent
// state and the one runtime (disposing the runtime before the state), picks the home screen and
// forwards the window's lifecycle.
class VostrelPrinterAgentAppState : public QObject {
    Q_OBJECT

public:
    VostrelPrinterAgentAppState(VostrelPrinterAgentApp app, ShellModel& shell, QObject* parent = nullptr);
    ~VostrelPrinterAgentAppState() override;

    void init();
    void onWindowLifecycle(WindowLifecycle change);

    const VostrelPrinterAgentApp& app() const { return _app; }
    AgentState* state() const { return _state.get(); }
    AgentRuntime* runtime() const { return _runtime.get(); }
    StartScreen startScreen() const { return _startScreen; }

Q_SIGNALS:
    // The window came back after it was hidden: printers that slept meanwhile should be woken.
    void printerLinksWarmUpDue();

private:
    void applyStartScreen();

    VostrelPrinterAgentApp _app;
    ShellModel& _shell;
    std::unique_ptr<AgentState> _state;
    std::unique_ptr<AgentRuntime> _runtime;
    std::unique_ptr<UiContext> _ui;
    WindowLifecycleTracker _lifecycle;
    StartScreen _startScreen = StartScreen::posEntry;
    bool _initialised = false;
};

} // namespace vostrel
