#pragma once

#include <QtCore/QString>

#include <chrono>

namespace vostrel {

// The helper that installs a downloaded build once the agent has closed. It runs detached and
// outlives the agent; every path and value is written into the script as quoted text.
struct UpdateHelperInputs {
    // The running program (Windows), or the program to start when no bundle is switched in yet (Linux).
    QString appPath;
    QString logPath;
    QString readyMarkerPath;
    // The downloaded installer (Windows) or bundle (Linux).
    QString packagePath;
    // 64 lowercase hexadecimal characters.
    QString sha256;
    qint64 waitForPid = 0;
    std::chrono::milliseconds waitForExit = std::chrono::milliseconds(120000);
};

// Throws std::invalid_argument naming "sha256" or "waitForPid" when those are not usable.
void checkUpdateHelperInputs(const UpdateHelperInputs& inputs);

} // namespace vostrel
