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

const char* startScreenName(StartScreen screen) {
    switch (screen) {
    case StartScreen::selfOrderKiosk:
        return "selfOrderKiosk";
    case StartScreen::kioskResume:
        return "kioskResume";
    case StartScreen::mainShell:
        return "mainShell";
    case StartScreen::posEntry:
        return "posEntry";
    }
    return "posEntry";
}

} // namespace vostrel
