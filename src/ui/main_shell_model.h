#pragma once

#include "state/agent_state.h"
#include "ui/pairing_screen_model.h"

#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>
#include <QtQml/QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

class Clock;
class ConfigStorage;
class PairingService;

// The main shell's tabs, in the order of the navigation bar.
enum class ShellTab { home, printers, device, monitor, sales, settings };

// What the shell's rules read from the agent state.
struct ShellFacts {
    // Agent id, secret and server URL are all there.
    bool usableConfig = false;
    bool canOpenSalesReport = false;
    bool kioskChromeHidden = false;
    bool hasBindings = false;
    // The lifecycle is idle, polling or printing.
    bool connected = false;
};

ShellFacts shellFactsOf(const AgentState& state);
QList<ShellTab> visibleShellTabs(const ShellFacts& facts);
// Home in kiosk mode; the printer tab for a paired agent without printers; else home.
ShellTab initialShellTab(const ShellFacts& facts);
// The red dot on "Printer": unless connected with at least one printer.
bool printerTabNeedsAttention(const ShellFacts& facts);
QString shellTabKey(ShellTab tab);
std::optional<ShellTab> shellTabFromKey(const QString& key);
QString shellTabLabel(ShellTab tab);

// The application's screens above the window: which home screen the state asks for, and the main
// shell's navigation (selected tab, tabs visited so far), status header and pairing entry. Every
// decision lives here; the QML only lays it out. Until the application attaches the agent state
// it is not ready and the window shows the start-up screen.
class MainShellModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool ready READ isReady NOTIFY startScreenChanged)
    // Apart from the rest, so a screen that changes the shell while it is being built does not
    // rebuild the home screen under itself.
    Q_PROPERTY(QString startScreen READ startScreen NOTIFY startScreenChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(QString selectedTab READ selectedTab NOTIFY changed)
    Q_PROPERTY(QStringList visitedTabs READ visitedTabs NOTIFY changed)
    Q_PROPERTY(bool printerAttention READ printerAttention NOTIFY changed)
    Q_PROPERTY(bool kioskChromeHidden READ kioskChromeHidden NOTIFY changed)
    Q_PROPERTY(bool usableConfig READ usableConfig NOTIFY changed)
    Q_PROPERTY(bool posOnlyMode READ posOnlyMode NOTIFY changed)
    Q_PROPERTY(QString venueName READ venueName NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool offline READ offline NOTIFY changed)
    Q_PROPERTY(QString pollStatusText READ pollStatusText NOTIFY changed)

public:
    using PairingServiceFactory = std::function<std::unique_ptr<PairingService>()>;

    // No default constructor: Qt 6.4 would build its own singleton from it instead of asking create().
    explicit MainShellModel(QObject* parent);
    ~MainShellModel() override;

    static MainShellModel* instance();
    static MainShellModel* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    void attach(AgentState& state, std::shared_ptr<ConfigStorage> storage, PairingServiceFactory pairing,
                std::shared_ptr<Clock> clock);
    void detach();

    bool isReady() const { return _state != nullptr; }
    QString startScreen() const;
    QVariantList tabs() const;
    QString selectedTab() const { return shellTabKey(_selected); }
    QStringList visitedTabs() const;
    bool printerAttention() const { return printerTabNeedsAttention(_facts); }
    bool kioskChromeHidden() const { return _facts.kioskChromeHidden; }
    bool usableConfig() const { return _facts.usableConfig; }
    bool posOnlyMode() const;
    QString venueName() const;
    QString deviceName() const;
    QString statusText() const;
    bool offline() const { return _offlineSince.has_value(); }
    QString pollStatusText() const;

    ShellTab selected() const { return _selected; }
    const QList<ShellTab>& visibleTabs() const { return _visible; }
    bool visited(ShellTab tab) const { return _visited.contains(tab); }

    // The shell is shown afresh: it starts on its initial tab, with only that tab visited.
    Q_INVOKABLE void enterShell();
    // After the shell's first frame; the device-use question runs once per run of the agent.
    Q_INVOKABLE void shellShown();
    // Does nothing for a tab that is not visible.
    Q_INVOKABLE void selectTab(const QString& key);
    // A system back request never leaves the shell; in kiosk mode it brings the controls back.
    Q_INVOKABLE void handleBackRequest();
    // origin: "shell" (the printer tab's prompt) or "posEntry".
    Q_INVOKABLE void requestPairing(const QString& origin);
    // The pairing screen opened from origin closed with result ("open_pos" or empty).
    Q_INVOKABLE void pairingClosed(const QString& origin, const QString& result);
    // A pairing screen's model living as long as owner (the screen's item).
    Q_INVOKABLE vostrel::PairingScreenModel* newPairingScreen(QObject* owner);

Q_SIGNALS:
    void changed();
    void startScreenChanged();
    void pairingRequested(const QString& origin);

private:
    void rebuild();
    void trackOffline();
    void updateStartScreen();

    QPointer<AgentState> _state;
    std::shared_ptr<ConfigStorage> _storage;
    PairingServiceFactory _pairing;
    std::shared_ptr<Clock> _clock;
    QMetaObject::Connection _stateChanged;
    QMetaObject::Connection _pollChanged;
    QTimer _tick;
    ShellFacts _facts;
    QList<ShellTab> _visible;
    ShellTab _selected = ShellTab::home;
    QList<ShellTab> _visited;
    std::optional<QDateTime> _offlineSince;
    QString _startScreen;
};

} // namespace vostrel
