#include "state/start_screen_facts.h"

#include "config/server_url_policy.h"

namespace vostrel {

StartScreenFacts startScreenFactsFor(const std::optional<AgentConfig>& config,
                                     const std::optional<QString>& standalonePosUrl, bool selfOrderKioskMode,
                                     bool deviceUseChosen) {
    StartScreenFacts facts;
    facts.paired = config.has_value() && config->isUsable();
    const QString standalone = standalonePosUrl.value_or(QString());
    facts.posOnlyMode = !facts.paired && !standalone.isEmpty();

    std::optional<QString> venuePosUrl;
    if (facts.paired) {
        const std::optional<QString> posUrl = config->posUrl();
        if (posUrl.has_value() && !posUrl->isEmpty()) {
            venuePosUrl = posUrl;
        }
    } else if (facts.posOnlyMode) {
        venuePosUrl = standalone;
    }
    facts.selfOrderKiosk =
        selfOrderKioskMode && venuePosUrl.has_value() && selfOrderUrlFromPosUrl(*venuePosUrl).has_value();
    facts.deviceUseChosen = deviceUseChosen;
    return facts;
}

} // namespace vostrel
