#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vostrel {

// Why this copy was started, from its process arguments: "--autostart" (the logon entry) wins over
// "--watchdog" (the scheduled watchdog); any other argument says nothing.
QString startReason(const QStringList& arguments);

// "Agent starting", followed by the reason in parentheses when there is one.
QString startLogLine(const QStringList& arguments);

} // namespace vostrel
