/*
 * Drives one opening of the pairing screen through three steps. submitKey checks the fields
 * locally, then the discover coroutine asks the service for the venue and stores the server URL in
 * the state. submitCode starts the pair coroutine, which begins pairing, shows Code B and the
 * agent id, waits for confirmation and saves the returned configuration into the state. Each
 * coroutine carries the attempt number it started with and a watch on the model's life token, and
 * it drops its result once either has moved on. The paired and POS-only flags, taken at
 * construction, let onStateChanged ask to close when either turns on.
 */
#include "ui/pairing_screen_model.h"

#include "config/config_storage.h"
#include "config/default_urls.h"
#include "config/server_url_policy.h"
#include "config/settings.h"
#include "data/api/pairing_api.h"
#include "services/pairing/pairing_service.h"
#include "shared/agent_exceptions.h"
#include "shared/friendly_error_message.h"
#include "state/agent_state.h"
#include "ui/app_messenger.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace vostrel {

namespace {

// How long the floating "copied" notice stays, in milliseconds.
constexpr std::chrono::milliseconds kCopiedNoticeTime{2000};

bool usable(const AgentState& state) {
    return state.config().has_value() && state.config()->isUsable();
}

} // namespace

PairingScreenModel::PairingScreenModel(AgentState& state, std::shared_ptr<ConfigStorage> storage,
                                       std::unique_ptr<PairingService> service, QObject* parent)
    : QObject(parent)
    , _state(&state)
    , _storage(std::move(storage))
    , _service(std::move(service))
    , _hadUsableConfig(usable(state))
    , _wasPosOnly(state.isPosOnlyMode())
    , _serverUrl(state.posBaseUrl()) {
    connect(&state, &AgentState::changed, this, &PairingScreenModel::onStateChanged);
    // Started without waiting; the constructor returns before either stored key has loaded.
    prefillPairingKey();
}

PairingScreenModel::~PairingScreenModel() {
    // Ended first, so any coroutine that resumes after this point sees itself as no longer alive.
    _life.end();
    // A screen that goes away abandons its pairing: nothing it started may store a configuration.
    if (_service) {
        _service->cancel();
    }
}

QString PairingScreenModel::step() const {
    switch (_step) {
    case Step::enterKey:
        return QStringLiteral("enterKey");
    case Step::enterCode:
        return QStringLiteral("enterCode");
    case Step::awaitingConfirmation:
        break;
    }
    return QStringLiteral("awaitingConfirmation");
}

QString PairingScreenModel::serverUrlHint() const {
    return stagingServerExampleUrl();
}

void PairingScreenModel::setServerUrl(const QString& value) {
    if (value != _serverUrl) {
        _serverUrl = value;
        Q_EMIT changed();
    }
}

void PairingScreenModel::setPairingKey(const QString& value) {
    // Set even when the value is the same, so any write from the field stops a late prefill from
    // replacing it.
    _keyEdited = true;
    if (value != _pairingKey) {
        _pairingKey = value;
        Q_EMIT changed();
    }
}

void PairingScreenModel::setDeviceName(const QString& value) {
    if (value != _deviceName) {
        _deviceName = value;
        Q_EMIT changed();
    }
}

void PairingScreenModel::setPairingCode(const QString& value) {
    if (value != _pairingCode) {
        _pairingCode = value;
        Q_EMIT changed();
    }
}

void PairingScreenModel::toggleAdvanced() {
    _advancedExpanded = !_advancedExpanded;
    Q_EMIT changed();
}

void PairingScreenModel::submitKey() {
    if (_busy || _step != Step::enterKey) {
        return;
    }
    // value_or clears an earlier message when the key is now fine.
    _pairingKeyError = vostrel::pairingKeyError(_pairingKey).value_or(QString());
    _serverUrlError = _serverUrl.trimmed().isEmpty() ? QStringLiteral("Server URL is required") : QString();
    if (!_serverUrlError.isEmpty()) {
        // The field sits in the collapsed panel; staff must see what to fix.
        _advancedExpanded = true;
    }
    if (!_pairingKeyError.isEmpty() || !_serverUrlError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    // The full URL check runs only after both fields are filled, and its error shows as the screen
    // message, not under the field.
    const ServerUrlValidation validation = validateServerUrl(_serverUrl);
    if (!validation.isValid()) {
        _errorMessage = *validation.error();
        Q_EMIT changed();
        return;
    }
    _busy = true;
    _errorMessage.clear();
    Q_EMIT changed();
    // Raising the attempt makes any older discovery drop its answer; the key goes in trimmed, and
    // the URL in its normalized form.
    discover(++_attempt, _pairingKey.trimmed(), *validation.normalized());
}

QCoro::Task<> PairingScreenModel::discover(int attempt, QString key, QString baseUrl) {
    // Taken before the first suspension; the checks after each co_await below rely on it.
    const LifeToken::Watch alive = _life.watch();
    try {
        auto lookUp = _service->discoverVenue(key, baseUrl);
        const DiscoverResponseDto venue = co_await lookUp;
        if (!alive || attempt != _attempt) {
            co_return;
        }
        if (!venue.acceptsPairing) {
            // A venue that refuses pairing is reported like a 403 discovery error, through the
            // same catch as any other failure.
            throw PairingException(discoverErrorMessage(403, QString()));
        }
        if (_state != nullptr) {
            // The URL is stored in the state before the step advances; a screen closed or
            // superseded meanwhile stops here.
            auto remember = _state->setPosBaseUrl(baseUrl);
            co_await remember;
            if (!alive || attempt != _attempt) {
                co_return;
            }
        }
        _venueName = venue.venueName;
        // pair uses these copies, not the editable fields.
        _confirmedKey = key;
        _validatedBaseUrl = baseUrl;
        _busy = false;
        _step = Step::enterCode;
        Q_EMIT changed();
    } catch (const std::exception& error) {
        if (!alive || attempt != _attempt) {
            co_return;
        }
        // The step stays enterKey, so staff can correct the key and retry.
        _errorMessage = friendlyErrorMessage(error, QStringLiteral("verifikasi pairing key"));
        _busy = false;
        Q_EMIT changed();
    }
}

void PairingScreenModel::changeKey() {
    // Allowed from any step, but not while a request is running.
    if (_busy) {
        return;
    }
    _step = Step::enterKey;
    _errorMessage.clear();
    Q_EMIT changed();
}

void PairingScreenModel::submitCode() {
    if (_busy || _step != Step::enterCode) {
        return;
    }
    _deviceNameError = vostrel::deviceNameError(_deviceName).value_or(QString());
    _pairingCodeError = vostrel::pairingCodeError(_pairingCode).value_or(QString());
    if (!_deviceNameError.isEmpty() || !_pairingCodeError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    // Reaching step 2 without a validated URL sends staff back to the key step.
    if (_validatedBaseUrl.isEmpty()) {
        _errorMessage = QStringLiteral("Server URL not validated. Please go back and re-enter.");
        _step = Step::enterKey;
        Q_EMIT changed();
        return;
    }
    _busy = true;
    _errorMessage.clear();
    Q_EMIT changed();
    pair(++_attempt, _pairingCode.trimmed(), _deviceName.trimmed(), _confirmedKey, _validatedBaseUrl);
}

QCoro::Task<> PairingScreenModel::pair(int attempt, QString code, QString deviceName, QString key,
                                       QString baseUrl) {
    const LifeToken::Watch alive = _life.watch();
    try {
        auto begin = _service->beginPairing(code, deviceName, key, baseUrl);
        const PairingInProgress pairing = co_await begin;
        if (!alive || attempt != _attempt) {
            co_return;
        }
        // busy clears while the admin confirms, so the screen can offer cancel during the long
        // wait.
        _codeB = pairing.codeB;
        _agentId = pairing.agentId;
        _busy = false;
        _step = Step::awaitingConfirmation;
        Q_EMIT changed();

        // Waits on the same attempt; cancelAndStartOver raises the attempt and cancels the service
        // to end this wait.
        auto poll = _service->pollUntilConfirmed(pairing.agentId, deviceName, key, baseUrl);
        const std::optional<AgentConfig> config = co_await poll;
        // An abandoned attempt (or a closed screen) must never overwrite what is stored.
        if (!alive || attempt != _attempt || !config.has_value() || _state == nullptr) {
            co_return;
        }
        // Nothing closes the screen here; onStateChanged does that when the state reports the new
        // usable config.
        auto save = _state->saveConfig(*config);
        co_await save;
    } catch (const std::exception& error) {
        if (!alive || attempt != _attempt) {
            co_return;
        }
        // A failure in either beginning or polling returns to the code step with the message
        // shown.
        _errorMessage = friendlyErrorMessage(error, QStringLiteral("pairing device"));
        _step = Step::enterCode;
        _busy = false;
        Q_EMIT changed();
    }
}

void PairingScreenModel::cancelAndStartOver() {
    if (_step != Step::awaitingConfirmation) {
        return;
    }
    // Raised before cancel, so a pair coroutine that resumes afterwards discards what it gets.
    ++_attempt;
    _service->cancel();
    _codeB.clear();
    _agentId.clear();
    // The device name stays, but a fresh Code A must be entered.
    _pairingCode.clear();
    _busy = false;
    _step = Step::enterCode;
    Q_EMIT changed();
}

void PairingScreenModel::openPos() {
    Q_EMIT closeRequested(QStringLiteral("open_pos"));
}

void PairingScreenModel::copyCodeB() {
    copy(_codeB, QStringLiteral("Code copied"));
}

void PairingScreenModel::copyAgentId() {
    copy(_agentId, QStringLiteral("Agent ID copied"));
}

void PairingScreenModel::copy(const QString& text, const QString& notice) {
    // Before a code or agent id exists there is nothing to copy, and no notice appears.
    if (text.isEmpty()) {
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
    AppMessenger::instance()->showFloating(notice, kCopiedNoticeTime);
}

QCoro::Task<> PairingScreenModel::prefillPairingKey() {
    const LifeToken::Watch alive = _life.watch();
    // The local copy keeps storage alive across the awaits, even if the model is destroyed
    // meanwhile.
    const std::shared_ptr<ConfigStorage> storage = _storage;
    if (!storage) {
        co_return;
    }
    try {
        // The venue code is preferred; the last pairing key is tried only when that is missing or
        // empty.
        auto loadCode = storage->load(settings::posVenueCode);
        std::optional<QString> key = co_await loadCode;
        if (!key.has_value() || key->isEmpty()) {
            auto loadLast = storage->load(settings::lastPairingKey);
            key = co_await loadLast;
        }
        // What staff typed meanwhile wins over the remembered key.
        if (alive && key.has_value() && !key->isEmpty() && !_keyEdited) {
            _pairingKey = *key;
            Q_EMIT changed();
        }
    } catch (const std::exception&) {
        // Nothing remembered is as good as an empty field.
    }
}

void PairingScreenModel::onStateChanged() {
    if (_closing || _state == nullptr) {
        return;
    }
    // Only transitions count. A screen opened unpaired closes when the config becomes usable,
    // while one opened already paired never sees becamePaired.
    const bool becamePaired = usable(*_state) && !_hadUsableConfig;
    const bool becamePosOnly = _state->isPosOnlyMode() && !_wasPosOnly;
    if (!becamePaired && !becamePosOnly) {
        return;
    }
    // Set at once, so further state changes before the deferred emit queue no second close.
    _closing = true;
    // After the change that caused it has been drawn, like any other rebuild.
    QTimer::singleShot(0, this, [this] { Q_EMIT closeRequested(QString()); });
}

} // namespace vostrel
