#pragma once

#include "config/agent_config.h"
#include "shared/clock.h"
#include "state/agent_state.h"
#include "support/temporary_storage.h"

#include <memory>
#include <optional>

namespace vostrel::test {

// A real agent state over a temporary configuration storage.
struct StateFixture : TemporaryStorage {
    explicit StateFixture(std::optional<AgentConfig> config, AgentStateSettings settings = {},
                          std::shared_ptr<Clock> clock = SystemClock::shared());
    ~StateFixture();

    std::unique_ptr<AgentState> state;
};

} // namespace vostrel::test
