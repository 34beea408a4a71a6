#pragma once

#include "shared/life_token.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace vostrel {

class AgentState;
class Clock;
class ConfigStorage;
class PairingService;
class PlatformBrandService;
class StaffPinGate;

// The first non-blank of: the paired server URL, the POS-only server base URL, the POS base URL.
QString brandBaseUrl(const AgentState& state);

// What the operator screens need from the application root, handed over in one place: while it
// lives, the screens show this agent state (home screen, main shell, pairing) in its brand. The
// root builds it right after the agent state and destroys it before the state.
class UiContext : public QObject {
    Q_OBJECT

public:
    // One fresh service per opening of the pairing screen, so abandoning one pairing never touches
    // another.
    using PairingServiceFactory = std::function<std::unique_ptr<PairingService>()>;

    UiContext(AgentState& state, std::shared_ptr<ConfigStorage> storage, PairingServiceFactory pairing,
              PlatformBrandService& brand, std::shared_ptr<Clock> clock = {}, QObject* parent = nullptr);
    ~UiContext() override;

    // Fetches the brand from the brand base URL without waiting; a fetched brand replaces the
    // state's (which tells its listeners only when it differs), a failure keeps it.
    void startBrandRefresh();

    // The gate the staff PIN dialogs check with, from now until this context goes.
    void attachStaffPinGate(std::unique_ptr<StaffPinGate> gate);

private:
    AgentState& _state;
    PlatformBrandService& _brand;
    std::unique_ptr<StaffPinGate> _pinGate;
    LifeToken _life;
};

} // namespace vostrel
