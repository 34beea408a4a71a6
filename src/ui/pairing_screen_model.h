#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/QQmlEngine>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vostrel {

class AgentState;
class ConfigStorage;
class PairingService;

// One opening of the pairing screen: identify the venue by its pairing key, send Code A, show
// Code B while the venue's admin confirms it, then hand the new configuration to the agent state.
// The screen closes itself (closeRequested) once the agent has become paired or POS-only while it
// was open. Work that finishes after the screen is gone, or after its attempt was abandoned,
// changes nothing.
class PairingScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MainShellModel.newPairingScreen")
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(int stepNumber READ stepNumber NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool advancedExpanded READ advancedExpanded NOTIFY changed)
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY changed)
    Q_PROPERTY(QString pairingKey READ pairingKey WRITE setPairingKey NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY changed)
    Q_PROPERTY(QString pairingCode READ pairingCode WRITE setPairingCode NOTIFY changed)
    Q_PROPERTY(QString pairingKeyError READ pairingKeyError NOTIFY changed)
    Q_PROPERTY(QString serverUrlError READ serverUrlError NOTIFY changed)
    Q_PROPERTY(QString deviceNameError READ deviceNameError NOTIFY changed)
    Q_PROPERTY(QString pairingCodeError READ pairingCodeError NOTIFY changed)
    Q_PROPERTY(QString venueName READ venueName NOTIFY changed)
    Q_PROPERTY(QString confirmedKey READ confirmedKey NOTIFY changed)
    Q_PROPERTY(QString validatedBaseUrl READ validatedBaseUrl NOTIFY changed)
    Q_PROPERTY(QString codeB READ codeB NOTIFY changed)
    Q_PROPERTY(QString agentId READ agentId NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // An example of a well-formed server URL, for the field's hint.
    Q_PROPERTY(QString serverUrlHint READ serverUrlHint CONSTANT)

public:
    enum class Step { enterKey, enterCode, awaitingConfirmation };

    PairingScreenModel(AgentState& state, std::shared_ptr<ConfigStorage> storage,
                       std::unique_ptr<PairingService> service, QObject* parent = nullptr);
    ~PairingScreenModel() override;

    Step currentStep() const { return _step; }
    QString step() const;
    int stepNumber() const { return int(_step) + 1; }
    bool busy() const { return _busy; }
    bool advancedExpanded() const { return _advancedExpanded; }
    QString serverUrl() const { return _serverUrl; }
    QString pairingKey() const { return _pairingKey; }
    QString deviceName() const { return _deviceName; }
    QString pairingCode() const { return _pairingCode; }
    QString pairingKeyError() const { return _pairingKeyError; }
    QString serverUrlError() const { return _serverUrlError; }
    QString deviceNameError() const { return _deviceNameError; }
    QString pairingCodeError() const { return _pairingCodeError; }
    QString venueName() const { return _venueName; }
    QString confirmedKey() const { return _confirmedKey; }
    QString validatedBaseUrl() const { return _validatedBaseUrl; }
    QString codeB() const { return _codeB; }
    QString agentId() const { return _agentId; }
    QString errorMessage() const { return _errorMessage; }
    QString serverUrlHint() const;

    void setServerUrl(const QString& value);
    void setPairingKey(const QString& value);
    void setDeviceName(const QString& value);
    void setPairingCode(const QString& value);

    Q_INVOKABLE void toggleAdvanced();
    // Step 1 "Continue": look the venue up by its key.
    Q_INVOKABLE void submitKey();
    // Step 2 "Change": back to the key.
    Q_INVOKABLE void changeKey();
    // Step 2 "Continue": send Code A, then wait for the admin to confirm Code B.
    Q_INVOKABLE void submitCode();
    // Step 3 "Cancel and start over": the running attempt is abandoned and saves nothing.
    Q_INVOKABLE void cancelAndStartOver();
    // "Open POS": asks the screen below to show the point of sale.
    Q_INVOKABLE void openPos();
    Q_INVOKABLE void copyCodeB();
    Q_INVOKABLE void copyAgentId();

Q_SIGNALS:
    void changed();
    // The screen should close itself, when there is a screen below it. result: "open_pos", or
    // empty after pairing succeeded.
    void closeRequested(const QString& result);

private:
    QCoro::Task<> prefillPairingKey();
    QCoro::Task<> discover(int attempt, QString key, QString baseUrl);
    QCoro::Task<> pair(int attempt, QString code, QString deviceName, QString key, QString baseUrl);
    void onStateChanged();
    void copy(const QString& text, const QString& notice);

    QPointer<AgentState> _state;
    std::shared_ptr<ConfigStorage> _storage;
    std::unique_ptr<PairingService> _service;
    // Raised whenever an attempt is started or abandoned; an answer for an older one is dropped.
    int _attempt = 0;
    bool _hadUsableConfig = false;
    bool _wasPosOnly = false;
    bool _closing = false;
    bool _keyEdited = false;

    Step _step = Step::enterKey;
    bool _busy = false;
    bool _advancedExpanded = false;
    QString _serverUrl;
    QString _pairingKey;
    QString _deviceName;
    QString _pairingCode;
    QString _pairingKeyError;
    QString _serverUrlError;
    QString _deviceNameError;
    QString _pairingCodeError;
    QString _venueName;
    QString _confirmedKey;
    QString _validatedBaseUrl;
    QString _codeB;
    QString _agentId;
    QString _errorMessage;
    LifeToken _life;
};

} // namespace vostrel
