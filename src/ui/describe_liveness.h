#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace vostrel {

// What the status header knows about the agent's polls.
struct PollLiveness {
    // The last poll the backend answered.
    std::optional<QDateTime> lastSuccessfulPoll;
    // When the current run of failed polls began; none while polls succeed.
    std::optional<QDateTime> offlineSince;
};

// The poll status line: "No successful poll yet", "Last poll 14:03:07" or
// "Offline since 13:58 (5 min)". Times are shown in local time.
QString describeLiveness(const PollLiveness& liveness, const QDateTime& now);

} // namespace vostrel
