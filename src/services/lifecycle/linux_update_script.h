#pragma once

#include "services/lifecycle/update_helper_inputs.h"

#include <QtCore/QString>

namespace vostrel {

// The shell helper of a per-user Linux bundle. Started in a session of its own, it stands the
// watchdog down, waits for the agent to close, checks the bundle again from a descriptor it holds,
// unpacks it into versions/<label>/, switches the current link in one rename, starts the agent and
// stands the watchdog up again on every way out.
class LinuxUpdateScript {
public:
    struct Bundle {
        // The application data folder: versions/ and the current link live here.
        QString appRoot;
        QString label;
        // The program's path inside a bundle.
        QString program;
        // The user service manager's client and the watchdog timer it is told to stop and start.
        QString systemctl = QStringLiteral("systemctl");
        QString timerName;
    };

    static QString build(const UpdateHelperInputs& inputs, const Bundle& bundle);
};

} // namespace vostrel
