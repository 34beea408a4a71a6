#include "state/start_screen.h"

namespace vostrel {

StartScreen startScreenFor(const StartScreenFacts& facts) {
    if (facts.selfOrderKiosk) {
        return facts.deviceUseChosen ? StartScreen::selfOrderKiosk : StartScreen::kioskResume;
    }
    if (facts.paired || facts.posOnlyMode) {
        return StartScreen::mainShell;
    }
    return StartScreen::posEntry;
}

} // namespace vostrel
