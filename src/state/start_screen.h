#pragma once

namespace vostrel {

// The home screen the application root shows, chosen afresh whenever the state changes.
enum class StartScreen { selfOrderKiosk, kioskResume, mainShell, posEntry };

struct StartScreenFacts {
    // Self-order kiosk mode is on and a self-order URL can be derived from the venue's POS URL.
    bool selfOrderKiosk = false;
    // The device use was confirmed during this run (never true right after start).
    bool deviceUseChosen = false;
    // A usable (paired) configuration is loaded.
    bool paired = false;
    // Not paired, but a standalone POS URL is stored.
    bool posOnlyMode = false;
};

// A kiosk always comes back through the resume screen after a start, so an unattended restart
// never drops a customer straight into a live kiosk.
StartScreen startScreenFor(const StartScreenFacts& facts);

// The enumeration value's name ("mainShell"), as screens and logs name it.
const char* startScreenName(StartScreen screen);

} // namespace vostrel
