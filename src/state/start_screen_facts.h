#pragma once

#include "config/agent_config.h"
#include "state/start_screen.h"

#include <QtCore/QString>

#include <optional>

namespace vostrel {

// The facts the home-screen choice rests on, from the loaded configuration and settings.
StartScreenFacts startScreenFactsFor(const std::optional<AgentConfig>& config,
                                     const std::optional<QString>& standalonePosUrl, bool selfOrderKioskMode,
                                     bool deviceUseChosen);

} // namespace vostrel
