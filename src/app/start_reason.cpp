#include "app/start_reason.h"

namespace vostrel {

QString startReason(const QStringList& arguments) {
    if (arguments.contains(QStringLiteral("--autostart"))) {
        return QStringLiteral("started by Windows at logon");
    }
    if (arguments.contains(QStringLiteral("--watchdog"))) {
        return QStringLiteral("restarted by the watchdog");
    }
    return {};
}

QString startLogLine(const QStringList& arguments) {
    const QString reason = startReason(arguments);
    if (reason.isEmpty()) {
        return QStringLiteral("Agent starting");
    }
    return QStringLiteral("Agent starting (") + reason + u')';
}

} // namespace vostrel
