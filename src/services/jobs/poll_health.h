#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <optional>

namespace vostrel {

// What a failed poll means for the next one.
struct PollFailureStep {
    std::chrono::milliseconds delay{0};
    // Only the first failure of a streak has one, so that a long outage logs one line.
    std::optional<QString> message;
};

// What an answered poll ends. Empty when no streak was open.
struct PollSuccessStep {
    std::optional<std::chrono::milliseconds> pausedFor;
    std::optional<QString> message;
};

// The agent loop's memory of its current failure streak: how many polls failed in a row and since
// when, and how long to wait before the next one.
class PollHealth {
public:
    explicit PollHealth(std::chrono::milliseconds baseDelay = std::chrono::seconds(1),
                        std::chrono::milliseconds maximumDelay = std::chrono::seconds(15));

    int failures() const { return _failures; }
    std::optional<QDateTime> pausedSince() const { return _pausedSince; }

    PollFailureStep recordFailure(const QString& reason, const QDateTime& at);
    PollSuccessStep recordSuccess(const QDateTime& at);

    // The base delay doubled for each failure after the first, up to the maximum; zero for none.
    std::chrono::milliseconds retryDelay(int failures) const;

private:
    std::chrono::milliseconds _baseDelay;
    std::chrono::milliseconds _maximumDelay;
    int _failures = 0;
    std::optional<QDateTime> _pausedSince;
};

// Why a poll failed, in words fit for "Poll paused: ": a time-out said plainly, our own failures by
// their message, anything else by its text cut to 200 characters.
QString pollFailureReason(const std::exception& error);

} // namespace vostrel
