// The commands `vostrel_agent` runs without a window: unattended pairing and printer binding.
#pragma once

#include <QtCore/QStringList>

namespace vostrel {

// True when the arguments ask for one of them (--pair, --bind-printer).
bool isCommandLineCommand(const QStringList& arguments);

// Runs the command on a QCoreApplication of its own, printing to stdout and stderr, and returns
// the process exit code: 0 done, 1 failed, 2 the arguments were wrong.
int runCommandLineCommand(int argc, char* argv[]);

} // namespace vostrel
