#pragma once

#include "services/lifecycle/update_helper_inputs.h"

#include <QtCore/QString>

namespace vostrel {

// The PowerShell helper of the Windows setup: it waits for the agent to close, checks the setup
// file again while holding it, runs it silently with the watchdog stood down, and starts the agent.
class WindowsUpdateScript {
public:
    static constexpr char kWatchdogTaskName[] = "VostrelAgentWatchdog";

    // A PowerShell single-quoted text: single quotes doubled.
    static QString quote(const QString& text);
    static QString build(const UpdateHelperInputs& inputs, const QString& setupLogPath);
};

} // namespace vostrel
