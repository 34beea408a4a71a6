#include "support/state_fixture.h"

#include "config/config_storage.h"

namespace vostrel::test {

StateFixture::StateFixture(std::optional<AgentConfig> config, AgentStateSettings settings,
                           std::shared_ptr<Clock> clock)
    : state(std::make_unique<AgentState>(storage, std::move(config), std::move(settings), std::move(clock))) {
}

StateFixture::~StateFixture() = default;

} // namespace vostrel::test
