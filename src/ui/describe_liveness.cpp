#include "ui/describe_liveness.h"

namespace vostrel {

QString describeLiveness(const PollLiveness& liveness, const QDateTime& now) {
    if (liveness.offlineSince.has_value()) {
        const QDateTime since = *liveness.offlineSince;
        const qint64 minutes = since.secsTo(now) / 60;
        const QString duration =
            minutes < 1 ? QStringLiteral("under 1 min") : QString::number(minutes) + u" min";
        return QStringLiteral("Offline since ") + since.toLocalTime().toString(QStringLiteral("HH:mm")) +
               u" (" + duration + u')';
    }
    if (!liveness.lastSuccessfulPoll.has_value()) {
        return QStringLiteral("No successful poll yet");
    }
    return QStringLiteral("Last poll ") +
           liveness.lastSuccessfulPoll->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace vostrel
