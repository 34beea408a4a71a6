/*
 * Keeps the count and start time of a run of failed polls and turns them into the wait before the
 * next poll. recordFailure counts a failure, opens the pause on the first one and returns the
 * grown delay. recordSuccess closes the pause, reports how long it lasted and resets the count.
 * pollFailureReason turns the caught error into the words that follow "Poll paused: ".
 */
#include "services/jobs/poll_health.h"

#include "shared/agent_exception.h"
#include "shared/transport_errors.h"

#include <algorithm>

namespace vostrel {

namespace {

// Past this many doublings the delay is far beyond any maximum; stopping there keeps the shift
// from overflowing after a very long outage.
constexpr int kDoublingCap = 20;
constexpr qsizetype kReasonLimit = 200;

} // namespace

PollHealth::PollHealth(std::chrono::milliseconds baseDelay, std::chrono::milliseconds maximumDelay)
    : _baseDelay(baseDelay)
    , _maximumDelay(maximumDelay) {
}

PollFailureStep PollHealth::recordFailure(const QString& reason, const QDateTime& at) {
    ++_failures;
    PollFailureStep step;
    // Only the first failure of a streak sets the start time and the message; later ones keep both
    // as they are.
    if (!_pausedSince) {
        _pausedSince = at;
        step.message = QStringLiteral("Poll paused: ") + reason;
    }
    // With the defaults of 1 s and 15 s, failures 1 to 5 wait 1, 2, 4, 8 and then 15 s, since 16 s
    // is over the maximum.
    step.delay = retryDelay(_failures);
    return step;
}

PollSuccessStep PollHealth::recordSuccess(const QDateTime& at) {
    PollSuccessStep step;
    if (_pausedSince) {
        // A clock set back during the streak must not make a negative pause.
        const std::chrono::milliseconds pausedFor(std::max<qint64>(0, _pausedSince->msecsTo(at)));
        step.pausedFor = pausedFor;
        step.message = QStringLiteral("Poll resumed after %1 s")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(pausedFor).count());
    }
    // Reset even when no streak was open, so that the next failure starts a new one.
    _pausedSince.reset();
    _failures = 0;
    return step;
}

std::chrono::milliseconds PollHealth::retryDelay(int failures) const {
    if (failures < 1) {
        return std::chrono::milliseconds(0);
    }
    const int doublings = std::min(failures - 1, kDoublingCap);
    const std::chrono::milliseconds doubled = _baseDelay * (std::chrono::milliseconds::rep(1) << doublings);
    return std::min(doubled, _maximumDelay);
}

QString pollFailureReason(const std::exception& error) {
    // Tried first, so a time-out gets the plain wording even if it is also one of the other kinds.
    if (dynamic_cast<const TimeoutError*>(&error) != nullptr) {
        return QStringLiteral("the server did not answer in time");
    }
    if (const auto* agent = dynamic_cast<const AgentException*>(&error)) {
        return agent->message();
    }
    const QString text = QString::fromUtf8(error.what());
    if (text.size() > kReasonLimit) {
        return text.left(kReasonLimit) + QStringLiteral("...");
    }
    return text;
}

} // namespace vostrel
