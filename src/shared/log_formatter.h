#pragma once

#include "shared/logger.h"

#include <QtCore/QStringList>
#include <QtCore/QTime>

#include <chrono>
#include <optional>

namespace vostrel {

// Rules are this wide so a block stays readable in a narrow console and in the log viewer.
inline constexpr int kLogRuleWidth = 100;
inline constexpr int kLogStackFrameLimit = 5;

// The lines of one log call as every output receives them: a box with the error (when there is
// one), the time of day with the time elapsed since the logger was created, and the message.
QStringList formatLogBlock(const QString& message, const std::optional<LogError>& error, QTime timeOfDay,
                           std::chrono::microseconds elapsed);

// "H:MM:SS.uuuuuu", hours unbounded.
QString formatLogElapsed(std::chrono::microseconds elapsed);

} // namespace vostrel
